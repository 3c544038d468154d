#!/usr/bin/env bash
# Rebuilds blink.elf with Debian's clang and lld (both have an MSP430 back end)
# and blink.hex from it with llvm-objcopy, the tests' reference for the ELF
# loader. Needs: clang lld llvm (not needed to run the tests).
set -euo pipefail
cd "$(dirname "$0")"
clang --target=msp430 -Os -ffreestanding -nostdlib -c blink.c -o blink.o
ld.lld -m msp430elf -T blink.ld blink.o -o blink.elf
llvm-objcopy -O ihex blink.elf blink.hex
rm -f blink.o
