#include "lib/run.hpp"

int main() {
    gs::run();
    return 0;
}
