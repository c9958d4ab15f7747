// Compiles the test programs' shared precompiled header (GoogleTest and the
// standard headers most tests include); the programs reuse it.
