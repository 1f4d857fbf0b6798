/* Symbols and atoms. */
#ifndef KIV_ATOMS_H
#define KIV_ATOMS_H

#include "kiv/base.h"

KIV_BEGIN_DECLS

/* An interned name. One record per distinct text; records never move and are
 * never freed, so two symbols are the same name exactly when their addresses
 * are equal. */
typedef struct kiv_symbol {
    const char* name; /* the text; never changed */
    void* thing;      /* what the name is bound to, or NULL; set by the binder */
} t_symbol;

/* Atom kinds: values, and argument kinds in method type lists. */
enum {
    A_NOTHING = 0,        /* end marker; end of a type list */
    A_LONG = 1,           /* 32-bit integer */
    A_FLOAT = 2,          /* single-precision float */
    A_SYMBOL = 3,         /* symbol pointer */
    A_OBJECT = 4,         /* object pointer (or, in a type list, given by name) */
    A_DEFAULT_LONG = 5,   /* type list only: optional integer, 0 when absent */
    A_DEFAULT_FLOAT = 6,  /* type list only: optional float, 0.0 when absent */
    A_DEFAULT_SYMBOL = 7, /* type list only: optional symbol, "" when absent */
    A_UNTYPED = 8,        /* type list only: method takes selector, argc, argv */
    A_DIRECT_ONLY = 9,    /* type list only: never reached by typed dispatch */
    A_SEMICOLON = 10,     /* ";" in message text */
    A_COMMA = 11,         /* "," in message text */
    A_DOLLAR = 12,        /* $n, value.i = n (0 to 9) */
    A_DOLLAR_SYMBOL = 13  /* symbol beginning with a $ reference: value.sym is the rest */
};

/* A tagged value: a 16-bit kind directly followed by the value. Packed, so
 * arrays of atoms have a 10-byte stride on 64-bit machines. */
#pragma pack(push, 2)
typedef struct kiv_atom {
    int16_t kind;
    union kiv_atom_value {
        int32_t i;
        float f;
        struct kiv_symbol* sym;
        struct kiv_object* obj;
    } value;
} t_atom;
#pragma pack(pop)

KIV_STATIC_ASSERT(sizeof(t_atom) == 2 + sizeof(void*), "atom is packed: kind, then value");
KIV_STATIC_ASSERT(offsetof(t_atom, value) == 2, "atom value follows the kind directly");

/* The unique symbol for text, created when new. NULL only when memory for a
 * new record cannot be had. Any thread; the table is locked while overdrive
 * runs. */
KIV_API t_symbol* gensym(const char* text);

/* Reads the next atom of the text *text (length characters) from *position,
 * advancing *position. buffer is caller scratch of at least 4096 bytes.
 * Returns 1 when an atom was read into *atom, 0 at the end of the text. A
 * symbol that cannot be made (gensym found no memory) is read as A_SYMBOL or
 * A_DOLLAR_SYMBOL with a NULL symbol: the caller stops there. Keeps no
 * state; any thread. */
KIV_API short readatom(char* buffer, char** text, long* position, long length, t_atom* atom);

/* Appends the printed form of one atom to the console's current line. */
KIV_API void postatom(const t_atom* atom);

KIV_END_DECLS

#endif
