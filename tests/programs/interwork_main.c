/* Interworking between the ARM and Thumb states: direct calls both ways (through the
 * linker's veneers on ARMv4T) and calls through pointers to functions of either state. */
#include "results.h"

DEFINE_RESULTS();

int arm_add3(int x);
int arm_calls_thumb(int x);
int arm_call_pointer(int (*f)(int), int x);
int thumb_calls_arm(int x);
int thumb_triple(int x);

int main(void) {
    results.word[0] = (uint32_t)arm_calls_thumb(5);              /* ((5*5)+3)*2 */
    results.word[1] = (uint32_t)thumb_calls_arm(6);              /* ((6*6)+3)*2+100 */
    results.word[2] = (uint32_t)arm_call_pointer(thumb_triple, 7);  /* 3*7+1 */
    results.word[3] = (uint32_t)arm_call_pointer(arm_add3, 10);     /* 10+3+1 */
    return (results.word[0] != 56) + (results.word[1] != 178) + (results.word[2] != 22) +
           (results.word[3] != 14);
}
