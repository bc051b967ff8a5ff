/* A checksum loop: CRC-32 (IEEE, bit by bit) of "123456789", whose check value is
 * 0xCBF43926, and Adler-32 of "Wikipedia", 0x11E60398. The startup code spins on a
 * branch to itself afterwards. */
#include "results.h"

DEFINE_RESULTS();

static const char crc_input[] = "123456789";
static const char adler_input[] = "Wikipedia";

static uint32_t crc32(const char* data, unsigned length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned i = 0; i < length; ++i) {
        crc ^= (uint8_t)data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1u));
    }
    return ~crc;
}

static uint32_t adler32(const char* data, unsigned length) {
    uint32_t a = 1, b = 0;
    for (unsigned i = 0; i < length; ++i) {
        a = (a + (uint8_t)data[i]) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

int main(void) {
    results.word[0] = crc32(crc_input, sizeof crc_input - 1);
    results.word[1] = adler32(adler_input, sizeof adler_input - 1);
    return (results.word[0] != 0xCBF43926u) + (results.word[1] != 0x11E60398u);
}
