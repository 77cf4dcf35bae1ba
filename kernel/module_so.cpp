// The module is the kernel library linked whole; see CMakeLists.txt.
