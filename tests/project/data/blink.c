// A small MSP430 program for the image-loader tests: it blinks P1.0 with a
// delay taken from initialised data, so the ELF file has code, a table of
// constants, data whose load address (in flash) differs from its run address
// (in RAM), .bss, and the interrupt vectors.
#define WDTCTL (*(volatile unsigned short *)0x0120)
#define P1OUT (*(volatile unsigned char *)0x0021)
#define P1DIR (*(volatile unsigned char *)0x0022)

static const unsigned char pattern[8] = {1, 0, 1, 1, 0, 0, 1, 0};
unsigned short delay = 5000;   // .data: copied from flash to RAM at start
unsigned short ticks;          // .bss

extern unsigned short __data_load[], __data_start[], __data_end[], __bss_start[], __bss_end[];

__attribute__((noreturn)) void _start(void)
{
    __asm__ volatile("mov #0x0300, r1");
    WDTCTL = 0x5A80;
    for (unsigned short *s = __data_load, *d = __data_start; d < __data_end;)
        *d++ = *s++;
    for (unsigned short *d = __bss_start; d < __bss_end;)
        *d++ = 0;
    P1DIR |= 1;
    for (;;) {
        P1OUT = pattern[ticks++ & 7];
        for (volatile unsigned short i = 0; i < delay; ++i) {
        }
    }
}

__attribute__((section(".vectors"), used)) static void (*const vectors[16])(void) = {[15] = _start};
