// The scalar models of the tests compute in single precision exactly as the
// module does: no x87 excess precision on 32-bit x86 (-mfpmath=sse).
#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "build 32-bit x86 tests with -msse2 -mfpmath=sse"
#endif
static_assert(__FLT_EVAL_METHOD__ == 0, "float expressions are evaluated in float");
