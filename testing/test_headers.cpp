// The object the tests' precompiled headers are made with (CMakeLists.txt).
