/* Runs the README's host example on a mid-grey 16-bit YUV frame: every
 * BGR4 pixel it writes is grey, with the fourth byte 0 that the 16-bit
 * conversion writes. Appended to the example by check_readme_example.cmake
 * and run beside the module. */
#include <stdio.h>
#include <string.h>

int main(void) {
    enum { width = 48, height = 6 };
    static uint16_t y[width * height], u[width * height], v[width * height];
    static uint8_t bgra[width * height * 4];
    int i;
    for (i = 0; i < width * height; ++i) y[i] = u[i] = v[i] = 32768;
    memset(bgra, 0xA5, sizeof bgra);
    readme_host_example(width, height, y, 2 * width, u, 2 * width, v, 2 * width, bgra, 4 * width);
    for (i = 0; i < width * height; ++i) {
        const uint8_t *p = bgra + 4 * i;
        if (p[0] != p[1] || p[1] != p[2] || p[0] < 126 || p[0] > 130 || p[3] != 0) {
            fprintf(stderr, "pixel %d is %d %d %d %d, not mid grey\n", i, p[0], p[1], p[2], p[3]);
            return 1;
        }
    }
    return 0;
}
