/* Echoes every word the host writes to the debug communications channel back to it, until
 * it echoes a 0. word[0]: words echoed (the 0 included); word[1]: the XOR of them all. */
#include "results.h"

DEFINE_RESULTS();

uint32_t dcc_control(void);
uint32_t dcc_read(void);
void dcc_write(uint32_t value);

int main(void) {
    uint32_t word;
    do {
        while (!(dcc_control() & 1u)) {}
        word = dcc_read();
        while (dcc_control() & 2u) {}
        dcc_write(word);
        results.word[0] += 1;
        results.word[1] ^= word;
    } while (word != 0);
    return 0;
}
