// ThreadSanitizer reports about libraries built without it, whose own thread hand-overs it can't see:
// - libzmq (and libsodium, which decrypts CURVE traffic on its threads) hands sockets, file descriptors and
//   message buffers between its I/O threads;
// - Mesa's software rasterizer (swrast_dri.so) signals fences and conditions on its rasterizer threads and
//   destroys them on the thread that waited, with ordering it keeps inside the driver.
// They are those libraries' business, not ours: reports with a frame in them are suppressed. ThreadSanitizer
// reads the suppressions from the executable, so every program that speaks ZeroMQ or draws from several
// threads compiles this file in (GLIMMERPANE_TSAN_SUPPRESSIONS); without ThreadSanitizer nothing calls it.

extern "C" const char *__tsan_default_suppressions() {
    return "race:libzmq.so\n"
           "race:libsodium.so\n"
           "called_from_lib:libzmq.so\n"
           "race:swrast_dri.so\n";
}
