// Linked into every program of a ThreadSanitizer build (-DKV_SANITIZE_THREAD=ON), so that the
// test runs, the programs they start and a hand run all report alike; TSAN_OPTIONS adds to it.
//
// Thread leaks are not reported: the long-lived services end with the process, which exits
// without destroying them, so their finished tasks are never joined.
//
// The suppressions are for objects that PulseAudio and OpenSSL hand between threads through
// their own atomic operations (reference counts, lock-free rings), which the sanitizer does not
// see in libraries built without it: it takes a freed object or a mutex made on another thread
// for a race. Each names the library function where the access happens, never our own code.
extern "C" const char* __tsan_default_options() { return "report_thread_leaks=0 second_deadlock_stack=1"; }

extern "C" const char* __tsan_default_suppressions() {
  return "race:pa_mutex_lock\n"
         "race:pa_srbchannel_read\n"
         "race:OPENSSL_sk_free\n"
         "race:CRYPTO_THREAD_lock_free\n";
}
