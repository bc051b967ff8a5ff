/* Calls: recursion, a structure passed and returned by value, arguments on the stack and
 * calls through function pointers. */
#include "results.h"

DEFINE_RESULTS();

struct pair { int first, second; };

__attribute__((noinline)) static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

__attribute__((noinline)) static struct pair swap_scaled(struct pair p, int scale) {
    struct pair out = {p.second * scale, p.first * scale};
    return out;
}

/* Eight arguments: the last four go on the stack. */
__attribute__((noinline)) static int weighted(int a, int b, int c, int d, int e, int f, int g, int h) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

static int add(int a, int b) { return a + b; }
static int sub(int a, int b) { return a - b; }
static int mul(int a, int b) { return a * b; }
static int (*const volatile operations[3])(int, int) = {add, sub, mul};

int main(void) {
    int failures = 0;
    results.word[0] = (uint32_t)fib(15);
    struct pair p = swap_scaled((struct pair){3, -4}, 5);
    results.word[1] = (uint32_t)p.first;
    results.word[2] = (uint32_t)p.second;
    results.word[3] = (uint32_t)weighted(1, 2, 3, 4, 5, 6, 7, 8);
    int acc = 10;
    for (int i = 0; i < 3; ++i) acc = operations[i](acc, i + 2);  /* (10+2-3)*4 */
    results.word[4] = (uint32_t)acc;
    failures += results.word[0] != 610;
    failures += (int)results.word[1] != -20;
    failures += results.word[2] != 15;
    failures += results.word[3] != 204;
    failures += results.word[4] != 36;
    return failures;
}
