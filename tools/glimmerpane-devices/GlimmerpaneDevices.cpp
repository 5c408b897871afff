// glimmerpane-devices: lists the cameras (and the built-in test pattern) with their formats.
//
//   glimmerpane-devices           list the devices and their formats
//   glimmerpane-devices --brief   one line per device: unique id and name
//   glimmerpane-devices --watch   list, then report devices connecting and disconnecting until interrupted

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "node/nox.video/NoxUsbVendor.h"
#include "platform/capture/NoxCapture.hh"

namespace {

std::string vendorOf(const NoxCaptureDeviceRef &device) {
    const NoxCaptureBusVendor vendor = NoxCapture_getBusVendorForUniqueId(device->uniqueId());
    if (!vendor.found) return {};
    if (!vendor.name.empty()) return vendor.name;
    char *text = NoxUsbVendor_getText(vendor.usbVendorId);
    std::string name = text;
    free(text);
    return name;
}

std::string rateText(double rate) {
    char text[32];
    snprintf(text, sizeof text, "%.3f", rate);
    std::string result = text;
    while (result.back() == '0') result.pop_back();
    if (result.back() == '.') result.pop_back();
    return result;
}

void printDevice(const NoxCaptureDeviceRef &device, bool brief, bool isDefault) {
    printf("%s  %s%s\n", device->uniqueId().c_str(), device->localizedName().c_str(),
           isDefault ? "  (default)" : "");
    if (brief) return;
    if (!device->path().empty()) printf("    node:         %s\n", device->path().c_str());
    if (!device->modelId().empty()) printf("    model:        %s\n", device->modelId().c_str());
    printf("    manufacturer: %s\n", device->manufacturer().c_str());
    const std::string vendor = vendorOf(device);
    if (!vendor.empty()) printf("    vendor:       %s\n", vendor.c_str());
    if (device->formats().empty()) printf("    no usable formats\n");
    for (const NoxCaptureFormat &format : device->formats()) {
        printf("    %-5s %5dx%-5d", NoxCapturePixelFormat_getName(format.pixelFormat).c_str(), format.width,
               format.height);
        if (format.pixelAspectHorizontal != format.pixelAspectVertical)
            printf(" pixel aspect %d:%d", format.pixelAspectHorizontal, format.pixelAspectVertical);
        const char *separator = " fps ";
        for (const NoxCaptureFrameRateRange &range : format.frameRateRanges) {
            if (range.minFrameRate == range.maxFrameRate)
                printf("%s%s", separator, rateText(range.maxFrameRate).c_str());
            else
                printf("%s%s-%s", separator, rateText(range.minFrameRate).c_str(),
                       rateText(range.maxFrameRate).c_str());
            separator = ", ";
        }
        printf("\n");
    }
}

volatile sig_atomic_t interrupted = 0;

}  // namespace

int main(int argc, char **argv) {
    bool brief = false, watch = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--brief")) {
            brief = true;
        } else if (!strcmp(argv[i], "--watch")) {
            watch = true;
        } else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            printf(
                "Usage: glimmerpane-devices [--brief] [--watch]\n"
                "\n"
                "Lists the cameras, with their unique ids and the formats each offers (pixel format, size,\n"
                "frame rates); the one the program uses by default is marked. The built-in test pattern\n"
                "(\"%s\") is always listed.\n"
                "\n"
                "Options:\n"
                "  --brief   names and unique ids only\n"
                "  --watch   then follow cameras coming and going until interrupted\n"
                "  --help    show this help and exit\n",
                NoxCaptureTestPattern_name);
            return 0;
        } else {
            fprintf(stderr, "usage: %s [--brief] [--watch]\n", argv[0]);
            return 2;
        }
    }
    const NoxCaptureDeviceRef defaultDevice = NoxCapture_getDefaultDevice();
    for (const NoxCaptureDeviceRef &device : NoxCapture_getDevices())
        printDevice(device, brief, device == defaultDevice);
    if (!watch) return 0;

    fflush(stdout);
    signal(SIGINT, [](int) { interrupted = 1; });
    signal(SIGTERM, [](int) { interrupted = 1; });
    const uint64_t token = NoxCapture_addDeviceObserver(
        [brief](NoxCaptureDeviceChange change, const NoxCaptureDeviceRef &device) {
            printf("%s ", change == NoxCaptureDeviceChange::Connected ? "connected:" : "disconnected:");
            printDevice(device, brief || change == NoxCaptureDeviceChange::Disconnected, false);
            fflush(stdout);
        });
    while (!interrupted) pause();
    NoxCapture_removeDeviceObserver(token);
    return 0;
}
