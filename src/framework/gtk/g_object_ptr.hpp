#pragma once
// Owning handles for the toolkit's reference-counted objects: a handle holds
// one reference and drops it when it goes. Main thread only, like the objects.
#include <memory>

#include <glib-object.h>

namespace gs::framework::gtk {

template <auto Unref>
struct Unreference {
    template <class T>
    void operator()(T* object) const {
        Unref(object);
    }
};

// A GObject, or with `Unref` any type that counts its own references.
template <class T, auto Unref = g_object_unref>
using g_object_ptr = std::unique_ptr<T, Unreference<Unref>>;

}  // namespace gs::framework::gtk
