/* The Thumb half of the interworking program (always built for the Thumb state). */
int arm_add3(int x);
int arm_calls_thumb(int x);

int thumb_square_plus(int x) { return arm_add3(x * x); }
int thumb_calls_arm(int x) { return arm_calls_thumb(x) + 100; }
int thumb_triple(int x) { return 3 * x; }
