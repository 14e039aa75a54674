// Linked into test programs that bound the memory a hostile peer can make them hold. Under
// AddressSanitizer, freed memory is held back (256 MB by default) to catch uses after free,
// and it stays resident: a smaller hold lets the bounds measure what the code keeps.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif
