/* Division with no divide instruction: the compiler calls libgcc's __aeabi_uidiv,
 * __aeabi_idiv and their modulo variants. The operands are volatile so nothing folds. */
#include "results.h"

DEFINE_RESULTS();

struct case_u { uint32_t n, d, q, r; };
struct case_s { int32_t n, d, q, r; };

static volatile const struct case_u unsigned_cases[] = {
    {1000000, 7, 142857, 1},
    {0xFFFFFFFFu, 3, 0x55555555u, 0},
    {0xFFFFFFFFu, 0x10000u, 0xFFFFu, 0xFFFFu},
    {12345, 12346, 0, 12345},
    {0x80000000u, 1, 0x80000000u, 0},
    {987654321, 1000, 987654, 321},
};
static volatile const struct case_s signed_cases[] = {
    {-1000000, 7, -142857, -1},
    {1000000, -7, -142857, 1},
    {-7, 3, -2, -1},
    {-7, -3, 2, -1},
    {(int32_t)0x80000001, 2, -1073741823, -1},
};

int main(void) {
    int failures = 0;
    uint32_t mix = 0;
    for (unsigned i = 0; i < sizeof unsigned_cases / sizeof unsigned_cases[0]; ++i) {
        uint32_t q = unsigned_cases[i].n / unsigned_cases[i].d;
        uint32_t r = unsigned_cases[i].n % unsigned_cases[i].d;
        failures += q != unsigned_cases[i].q || r != unsigned_cases[i].r;
        mix = mix * 31 + q;
    }
    for (unsigned i = 0; i < sizeof signed_cases / sizeof signed_cases[0]; ++i) {
        int32_t q = signed_cases[i].n / signed_cases[i].d;
        int32_t r = signed_cases[i].n % signed_cases[i].d;
        failures += q != signed_cases[i].q || r != signed_cases[i].r;
        mix = mix * 31 + (uint32_t)q;
    }
    results.word[0] = unsigned_cases[0].n / unsigned_cases[0].d;
    results.word[1] = (uint32_t)(signed_cases[0].n / signed_cases[0].d);
    results.word[2] = (uint32_t)(signed_cases[2].n % signed_cases[2].d);
    results.word[3] = (uint32_t)failures;
    results.word[4] = mix;
    return failures;
}
