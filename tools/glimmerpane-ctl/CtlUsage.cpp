// The command line's help text.

#include "tools/glimmerpane-ctl/CtlUsage.hh"

namespace nox::ctl {

void printUsage(FILE *out) {
    fputs(
        "Usage: glimmerpane-ctl [--endpoint ENDPOINT] [--server-key KEY] [--timeout SECONDS] COMMAND ...\n"
        "\n"
        "Start the program under control:\n"
        "  run [OPTIONS] [-- PROGRAM OPTIONS]   start the program on private endpoints, apply the settings,\n"
        "                                       then follow its telemetry (--watch) or offer a prompt;\n"
        "                                       Ctrl-C stops the program\n"
        "      --set PORT=JSON       set a port once the program runs (repeatable)\n"
        "      --device NAME         camera (ReceiveLiveVideo:device)\n"
        "      --size WxH            capture size (ReceiveLiveVideo:width, :height)\n"
        "      --name NAME           NDI source name (SendNDIVideo:sourceName)\n"
        "      --groups LIST         NDI groups, comma-separated (MakeList4:1)\n"
        "      --watch               follow the telemetry instead of the prompt\n"
        "      --events              with --watch: one line per event instead of one per second\n"
        "      --pause               start with events paused (it starts at the first resume)\n"
        "      --tcp                 use TCP on 127.0.0.1 instead of ipc sockets, encrypted with a\n"
        "                            CURVE key pair made for the run\n"
        "      --duration SECONDS    stop the program after this long\n"
        "      --program PATH        the program (default: glimmerpane beside this tool, or "
        "$GLIMMERPANE_PROGRAM)\n"
        "\n"
        "Attach to a program started with --nox-listen ENDPOINT:\n"
        "  ports [--json]                       list the ports with their types and roles\n"
        "  get PORT [--json|--interprocess]     a port's value (default: its summary)\n"
        "  set PORT JSON                        set an input port\n"
        "  fire PORT                            fire a trigger port\n"
        "  pause | resume | stop                pause or resume events, stop the program\n"
        "  resources [--json]                   what the program holds: GL objects in the pools,\n"
        "                                       registered values, telemetry waiting\n"
        "  watch [--events] [--duration SECONDS] [PORT...]\n"
        "                                       follow the telemetry (with PORTs: their values as they "
        "change)\n"
        "  endpoint                             print the default endpoint (in a folder only you can enter)\n"
        "  keygen FILE                          make a CURVE key pair: the secret key in FILE (for\n"
        "                                       --nox-curve-secret-key), the public key in FILE.pub\n"
        "\n"
        "Options:\n"
        "  --endpoint ENDPOINT   the program's control endpoint (default: $GLIMMERPANE_CTL_ENDPOINT, else "
        "the\n"
        "                        one `endpoint` prints)\n"
        "  --server-key KEY      the program's CURVE public key (40 characters, or a file holding it)\n"
        "  --timeout SECONDS     how long to wait for an answer (default: 5)\n"
        "  -h, --help            show this help and exit\n"
        "\n"
        "Exit status: 0 success, 1 failure (refused, no answer), 2 usage error.\n",
        out);
}

}  // namespace nox::ctl
