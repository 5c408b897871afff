#include "type/NoxInteger.h"

#include <json-c/json.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "type/NoxNumberList.hh"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxInteger.h"

namespace {

constexpr NoxInteger smallest = std::numeric_limits<NoxInteger>::min();
constexpr NoxInteger largest = std::numeric_limits<NoxInteger>::max();

// Values of the hexadecimal digits by byte; every other byte is 0.
constexpr std::array<uint8_t, 256> hexDigitValues = [] {
    std::array<uint8_t, 256> values{};
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
        values['a' + i] = static_cast<uint8_t>(10 + i);
        values['A' + i] = static_cast<uint8_t>(10 + i);
    }
    return values;
}();

}  // namespace

extern "C" {

const char *NoxInteger__moduleDetails = R"({"title":"Integer","description":"A signed 64-bit integer.",)"
                                        R"("keywords":["number","signed"],"version":"1.0.0",)"
                                        R"("dependencies":["NoxList_NoxInteger"]})";

NoxInteger NoxInteger_makeFromJson(json_object *json) {
    if (!json) return 0;
    if (json_object_get_type(json) == json_type_int) return json_object_get_int64(json);

    // Strings as they are, anything else in its printed form (a double as the digits it was read from).
    long double number = std::trunc(strtold(json_object_get_string(json), nullptr));
    // Both limits are exact in a long double; NaN fails both comparisons.
    if (!(number >= -0x1p63L && number < 0x1p63L)) return smallest;
    return static_cast<NoxInteger>(number);
}

json_object *NoxInteger_getJson(NoxInteger value) {
    return json_object_new_int64(value);
}

char *NoxInteger_getSummary(NoxInteger value) {
    return NoxInteger_getString(value);
}

NoxInteger NoxInteger_makeFromString(const char *text) {
    return nox::makeFromString(text, NoxInteger_makeFromJson);
}

char *NoxInteger_getString(NoxInteger value) {
    return nox::printJson(NoxInteger_getJson(value));
}

void NoxInteger_retain(NoxInteger) {}

void NoxInteger_release(NoxInteger) {}

bool NoxInteger_areEqual(NoxInteger a, NoxInteger b) {
    return a == b;
}

bool NoxInteger_isLessThan(NoxInteger a, NoxInteger b) {
    return a < b;
}

NoxInteger NoxInteger_minList(NoxList_NoxInteger values, unsigned long *position) {
    return nox::extremeOf(NoxListGetData_NoxInteger(values), NoxListGetCount_NoxInteger(values), largest,
                          position, [](NoxInteger element, NoxInteger extreme) { return element < extreme; });
}

NoxInteger NoxInteger_maxList(NoxList_NoxInteger values, unsigned long *position) {
    return nox::extremeOf(NoxListGetData_NoxInteger(values), NoxListGetCount_NoxInteger(values), smallest,
                          position, [](NoxInteger element, NoxInteger extreme) { return element > extreme; });
}

NoxInteger NoxInteger_average(NoxList_NoxInteger values) {
    unsigned long count = NoxListGetCount_NoxInteger(values);
    if (count == 0) return 0;
    const NoxInteger *elements = NoxListGetData_NoxInteger(values);
    // The sum wraps around in 64 bits, as a 64-bit sum does.
    uint64_t sum = 0;
    for (unsigned long i = 0; i < count; ++i) sum += static_cast<uint64_t>(elements[i]);
    return static_cast<NoxInteger>(sum) / static_cast<NoxInteger>(count);
}

bool NoxInteger_areEqualListWithinTolerance(NoxList_NoxInteger values, NoxInteger tolerance) {
    if (NoxListGetCount_NoxInteger(values) < 2) return true;
    unsigned long position;
    __int128 spread =
        static_cast<__int128>(NoxInteger_maxList(values, &position)) - NoxInteger_minList(values, &position);
    return spread <= tolerance;
}

bool NoxInteger_isWithinRange(NoxInteger value, NoxInteger minimum, NoxInteger maximum) {
    return value >= minimum && value <= maximum;
}

NoxInteger NoxInteger_wrap(NoxInteger value, NoxInteger bound1, NoxInteger bound2) {
    // 128-bit arithmetic, so that spans and distances across the whole 64-bit range do not overflow.
    __int128 low = std::min(bound1, bound2);
    __int128 high = std::max(bound1, bound2);
    __int128 n = high - low + 1;
    if (value > high) return static_cast<NoxInteger>(low + (value - high - 1) % n);
    if (value < low) return static_cast<NoxInteger>(high + (value - low + 1) % n);  // % keeps the sign
    return value;
}

NoxInteger NoxInteger_random(NoxInteger bound1, NoxInteger bound2) {
    if (bound1 == bound2) return bound1;
    NoxInteger low = std::min(bound1, bound2);
    // The span as an unsigned 32-bit number: a span of more than 2^32 values wraps.
    uint32_t n = static_cast<uint32_t>(static_cast<uint64_t>(std::max(bound1, bound2)) -
                                       static_cast<uint64_t>(low) + 1);
    if (n < 2) return low;
    // Rejecting draws below 2^32 mod n leaves a whole number of copies of every remainder.
    uint32_t threshold = static_cast<uint32_t>(-n) % n;
    uint32_t draw;
    do draw = arc4random();
    while (draw < threshold);
    return low + static_cast<NoxInteger>(draw % n);
}

void NoxInteger_setRandomState(unsigned short state[3], NoxInteger seed) {
    uint64_t bits = static_cast<uint64_t>(seed);
    state[0] = static_cast<unsigned short>(bits & 0xffff);
    state[1] = static_cast<unsigned short>((bits >> 16) & 0xffff);
    state[2] = static_cast<unsigned short>((bits >> 32) & 0xffff);
}

NoxInteger NoxInteger_randomWithState(unsigned short state[3], NoxInteger bound1, NoxInteger bound2) {
    if (bound1 == bound2) return bound1;
    NoxInteger low = std::min(bound1, bound2);
    uint64_t n = static_cast<uint64_t>(std::max(bound1, bound2)) - static_cast<uint64_t>(low) + 1;
    // jrand48 gives 2^31 nonnegative values; a wider span (n above 2^31, or 0 for the whole 64-bit range)
    // takes every one of them rather than rejecting them all.
    constexpr uint64_t draws = uint64_t(1) << 31;
    uint64_t limit = (n == 0 || n > draws) ? draws : draws - draws % n;
    long r;
    do r = jrand48(state);
    while (r < 0 || static_cast<uint64_t>(r) >= limit);
    uint64_t offset = (n == 0) ? static_cast<uint64_t>(r) : static_cast<uint64_t>(r) % n;
    return static_cast<NoxInteger>(static_cast<uint64_t>(low) + offset);
}

NoxInteger NoxInteger_makeFromHexByte(char digit) {
    return hexDigitValues[static_cast<unsigned char>(digit)];
}

}  // extern "C"
