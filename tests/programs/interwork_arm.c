/* The ARM half of the interworking program (always built for the ARM state). */
int thumb_square_plus(int x);

int arm_add3(int x) { return x + 3; }
int arm_calls_thumb(int x) { return thumb_square_plus(x) * 2; }
int arm_call_pointer(int (*f)(int), int x) { return f(x) + 1; }
