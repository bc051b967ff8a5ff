/* Counts loop iterations: word[0] holds the number of iterations (carried in the image:
 * COUNT_ITERATIONS, 100000 unless the build defines it; read once, when the loop starts),
 * word[1] the count so far and word[2] the running sum 1 + 2 + ... + count, both stored on
 * every iteration. An instruction skipped or run twice across a halt and resume shows in
 * the sum. */
#include "results.h"

#ifndef COUNT_ITERATIONS
#define COUNT_ITERATIONS 100000
#endif

DEFINE_RESULTS(COUNT_ITERATIONS);

int main(void) {
    uint32_t limit = results.word[0];
    uint32_t count = 0, sum = 0;
    while (count < limit) {
        ++count;
        sum += count;
        results.word[1] = count;
        results.word[2] = sum;
    }
    return sum != (uint32_t)((uint64_t)limit * (limit + 1) / 2);
}
