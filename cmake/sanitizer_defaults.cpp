// Linked into every program of a sanitizer build (-DKV_SANITIZE_ADDRESS=ON or
// -DKV_SANITIZE_THREAD=ON), so that the test runs, the programs they start and a hand run all
// report alike; ASAN_OPTIONS, UBSAN_OPTIONS and TSAN_OPTIONS add to it.

#if defined(__SANITIZE_ADDRESS__)
// Undefined behaviour ends the program, so that a test that meets it fails.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
#endif

#if defined(__SANITIZE_THREAD__)
// Thread leaks are not reported: the long-lived services end with the process, which exits
// without destroying them, so their finished tasks are never joined.
extern "C" const char* __tsan_default_options() { return "report_thread_leaks=0 second_deadlock_stack=1"; }

// The suppressions are for objects that PulseAudio, OpenSSL and the C library hand between
// threads through their own atomic operations and internal locks (reference counts, lock-free
// rings and free lists, the time-zone lock), which the sanitizer does not see in libraries built
// without it: it takes a recycled or freed object, or a mutex made on another thread, for a race.
// Each names the library function where the access happens, never our own code.
extern "C" const char* __tsan_default_suppressions() {
  return "race:pa_mutex_lock\n"
         "race:pa_srbchannel_read\n"
         "race:pa_packet_new\n"
         "race:OPENSSL_sk_free\n"
         "race:CRYPTO_THREAD_lock_free\n"
         "race:__tzstring\n";
}
#endif
