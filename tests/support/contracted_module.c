/* A module with the one export of the real one, built with contraction on,
   so that a*b+c becomes fused multiply-add: the export check must reject it. */
typedef float vec4 __attribute__((vector_size(16)));

__attribute__((visibility("default"))) void korvan_img_filter_get_function_address(vec4 *acc, const vec4 *a,
                                                                                   const vec4 *b, float *s) {
    *acc = *acc + a[0] * b[0];
    s[0] = s[0] + s[1] * s[2];
}
