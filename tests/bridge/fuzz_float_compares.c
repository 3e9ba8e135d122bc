/* GCC traces floating-point comparisons too; libFuzzer has no use for them. */
#include <stdint.h>

void __sanitizer_cov_trace_cmpf(float a, float b) {
    (void)a;
    (void)b;
}

void __sanitizer_cov_trace_cmpd(double a, double b) {
    (void)a;
    (void)b;
}
