// ThreadSanitizer can't see how libzmq (built without it) hands sockets, file descriptors and message
// buffers between its own threads (and libsodium, which decrypts CURVE traffic on them), and reports those
// hand-overs as races. They are libzmq's business, not ours: reports with a libzmq or libsodium frame are
// suppressed for the programs of these tests.

extern "C" const char *__tsan_default_suppressions() {
    return "race:libzmq.so\n"
           "race:libsodium.so\n"
           "called_from_lib:libzmq.so\n";
}
