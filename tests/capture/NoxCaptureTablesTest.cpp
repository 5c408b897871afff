// The USB vendor and status text tables: the rows device names and log messages rely on, and the
// fallback texts for codes the tables do not know.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "node/nox.video/NoxOsStatus.h"
#include "node/nox.video/NoxUsbVendor.h"
#include "tests/support/Values.h"

namespace {

using test_support::take;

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

/// Whether `text` is one of the fallbacks: the code in decimal, or a four-character code in quotes.
bool isFallback(int32_t code, const std::string &text) {
    return text == std::to_string(code) || (text.size() == 6 && text.front() == '\'' && text.back() == '\'');
}

TEST(NoxOsStatus, AKnownCodeReadsAsItsDescriptionBeforeAnyFallback) {
    EXPECT_EQ(status(0), "(no error)");
    // The table's first and last codes (a lookup that misses an end shows), codes of each family, and
    // codes whose four bytes are printable, which would otherwise read as a four-character code.
    const int32_t known[] = {-67072,
                             -67006,
                             -10829,
                             -10660,
                             -6692,
                             -6661,
                             -43,
                             -37,
                             1000,
                             1011,
                             560947818 /* '!obj' */,
                             1970171760 /* 'unop' */,
                             2003332927 /* 'who?' */};
    std::set<std::string> texts;
    for (int32_t code : known) {
        const std::string text = status(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_FALSE(isFallback(code, text)) << code << ": " << text;
        EXPECT_EQ(status(code), text) << code;  // the same every time
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(known)) << "codes of different meanings share a text";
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
    // Four bytes from " " to "~", most significant first, read as a four-character code; a code with any
    // other byte reads in decimal.
    const std::pair<uint32_t, std::string> cases[] = {
        {0x61626364, "'abcd'"},
        {0x20202020, "'    '"},  // the lowest printable byte
        {0x7E7E7E7E, "'~~~~'"},  // the highest
        {0x2127787A, "'!'xz'"},
        {0x1F626364, std::to_string(0x1F626364)},  // a control byte, first or last
        {0x6162631F, std::to_string(0x6162631F)},
        {0x7F626364, std::to_string(0x7F626364)},  // DEL
        {0x01626364, std::to_string(0x01626364)},
        {0xE1626364, std::to_string(static_cast<int32_t>(0xE1626364))},  // a negative code, in decimal
        {0xFFFFFFFF, "-1"},
        {0x80000000, "-2147483648"},  // the longest decimal
        {1005, "1005"},               // between known codes
    };
    for (const auto &[code, text] : cases)
        EXPECT_EQ(status(static_cast<int32_t>(code)), text) << std::hex << code;
}

}  // namespace
