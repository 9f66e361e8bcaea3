/* The version note of every program and shared library of the build: an ELF note named "Tessaly", type 1, whose
   description is four 32-bit numbers (major, minor, release, build). platform::FileVersionText reads it back.
   The numbers come from the build (TESSALY_VERSION_MAJOR ... TESSALY_VERSION_BUILD). */
#define TESSALY_STR2(x) #x
#define TESSALY_STR(x) TESSALY_STR2(x)

__asm__(".pushsection .note.tessaly.version,\"a\",%note\n"
        ".balign 4\n"
        ".long 8\n"  /* name size, with its NUL */
        ".long 16\n" /* description size */
        ".long 1\n"  /* type: version */
        ".asciz \"Tessaly\"\n"
        ".balign 4\n"
        ".long " TESSALY_STR(TESSALY_VERSION_MAJOR) "\n"
        ".long " TESSALY_STR(TESSALY_VERSION_MINOR) "\n"
        ".long " TESSALY_STR(TESSALY_VERSION_RELEASE) "\n"
        ".long " TESSALY_STR(TESSALY_VERSION_BUILD) "\n"
        ".balign 4\n"
        ".popsection\n");
