// The object that compiles the tests' precompiled header (tests/CMakeLists.txt).
