// The USB vendor and status text tables: the rows device names and log messages rely on, and the
// fallback texts for codes the tables do not know.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "node/nox.video/NoxOsStatus.h"
#include "node/nox.video/NoxUsbVendor.h"

namespace {

std::string take(char *text) {
    std::string result = text ? text : "(null)";
    free(text);
    return result;
}

std::string vendor(uint32_t id) {
    return take(NoxUsbVendor_getText(id));
}
std::string status(int32_t code) {
    return take(NoxOsStatus_getText(code));
}

TEST(NoxUsbVendor, NamesTheVendorsOfCommonCameras) {
    const std::map<uint32_t, std::string> rows = {
        {0x0001, "Kavi-EVAL"},
        {0x03F0, "Hewlett Packard"},
        {0x045E, "Microsoft Corporation"},
        {0x046D, "Logitech Inc."},
        {0x05AC, "Apple"},
        {0x0BDA, "Realtek Semiconductor Corp."},
        {0x0C45, "Sonix Technology Co., Ltd."},
        {0x04F2, "Chicony Electronics Co., Ltd."},
        {0x1D6B, "The Linux Foundation"},
        {0x8086, "Intel Corporation"},
        {0x8087, "Intel Corporation"},
        {0x9710, "Moschip Semiconductor Technology"},
        {0xEB1A, "Empia Technology, Inc."},
        {0x047A, "Semtech Corporation"},
        {0x05C9, "Semtech Corporation"},
        {0x061A, "Veridicom"},
        {0x07BE, "Veridicom"},
        {0x0648, "Inside Out Networks"},
        {0x1608, "Inside Out Networks"},
        {0x07D1, "D-Link Corporation"},
        {0x2001, "D-Link Corporation"},
        {0x0A5A, "Electronics For Imaging, Inc."},
        {0x2650, "Electronics For Imaging, Inc."},
    };
    for (const auto &[id, name] : rows) EXPECT_EQ(vendor(id), name) << std::hex << id;
}

TEST(NoxUsbVendor, UnknownIdsGiveTheIdInHexadecimal) {
    EXPECT_EQ(vendor(0x1415), "unknown (1415)");
    EXPECT_EQ(vendor(0), "unknown (0000)");
    EXPECT_EQ(vendor(0x12345), "unknown (12345)");
    EXPECT_EQ(vendor(0xEB1B), "unknown (eb1b)");
}

TEST(NoxUsbVendor, KeysStayBetween0001AndEB1A) {
    size_t named = 0;
    for (uint32_t id = 0; id <= 0x1FFFF; ++id) {
        char expected[32];
        snprintf(expected, sizeof expected, "unknown (%04x)", id);
        const bool isNamed = vendor(id) != expected;
        if (id == 0 || id > 0xEB1A) {
            ASSERT_FALSE(isNamed) << std::hex << id;
        }
        named += isNamed;
    }
    // The table comes from the USB ID database: a few thousand vendors.
    EXPECT_GT(named, 2000u);
}

TEST(NoxOsStatus, DescribesTheCodesTheCaptureLayerMeets) {
    const std::map<int32_t, std::string> rows = {
        {0, "(no error)"},
        {1000, "Failure."},
        {1001, "Illegal argument."},
        {1002, "Invalid connection."},
        {1003, "Invalid context."},
        {1004, "Cannot complete."},
        {1006, "Not implemented."},
        {1007, "Range check."},
        {1008, "Type check."},
        {1010, "Invalid operation."},
        {1011, "None available."},
        {560100710, "Not enough buffer space."},
        {560226676, "The CMIOStream doesn't support the requested format."},
        {560227702, "The CMIODeviceID passed to the function doesn't map to a valid CMIODevice."},
        {560492391,
         "The requested operation can't be completed because the process doesn't have permission."},
        {560947818, "The CMIOObjectID passed to the function doesn't map to a valid CMIOObject."},
        {561211770, "An improperly sized buffer was provided when accessing the data of a property."},
        {561214578, "The CMIODeviceID passed to the function doesn't map to a valid CMIOStream."},
        {561214580, "Codec state error."},
        {1684369017, "The function call failed because because access been suspended by the system."},
        {1852797029, "The requested operation couldn't be completed."},
        {1920298528, "The function call requires that the hardware be stopped but it isn't."},
        {1937010544, "The function call requires that the hardware be running but it isn't."},
        {1970171760, "The device doesn't support the requested operation."},
        {2003329396,
         "The function call failed while doing something that doesn't provide any error messages."},
        {2003332927, "The object doesn't know about the property at the given address."},
        {-67072, "unimplemented code signing feature"},
        {-67062, "code object is not signed at all"},
        {-10660, "The app cannot be run when inside a Trash folder"},
        {-6661,
         "At least one of the arguments passed in is not valid. Either out of range or the wrong type."},
        {-43, "File not found"},
        {-37, "Bad file name"},
    };
    for (const auto &[code, text] : rows) EXPECT_EQ(status(code), text) << code;
}

TEST(NoxOsStatus, CoversEachFamilyInFull) {
    // Code signing −67072…−67006 without −67038, Launch Services −10829…−10810 and −10666…−10660,
    // CoreVideo −6692…−6689, −6684…−6680, −6673…−6670, −6663…−6661.
    const std::pair<int32_t, int32_t> ranges[] = {{-67072, -67006}, {-10829, -10810}, {-10666, -10660},
                                                  {-6692, -6689},   {-6684, -6680},   {-6673, -6670},
                                                  {-6663, -6661}};
    int described = 0;
    for (const auto &[first, last] : ranges)
        for (int32_t code = first; code <= last; ++code) {
            if (code == -67038) {
                EXPECT_EQ(status(code), "-67038");
                continue;
            }
            EXPECT_NE(status(code), std::to_string(code)) << code;
            ++described;
        }
    EXPECT_EQ(described, 66 + 27 + 16);
}

TEST(NoxOsStatus, UnknownCodesReadAsFourCharacterCodesOrDecimal) {
    EXPECT_EQ(status(-1), "-1");
    EXPECT_EQ(status(static_cast<int32_t>(0x61626364)), "'abcd'");  // 'abcd'
    EXPECT_EQ(status(static_cast<int32_t>(0x01626364)), std::to_string(0x01626364));
    EXPECT_EQ(status(INT32_MIN), "-2147483648");
    EXPECT_EQ(status(1005), "1005");
}

}  // namespace
