/* Classes, objects, typed message dispatch and the object registry.
 *
 * Method prototypes. A method is called with the object first, then one
 * argument per kind of its type list:
 *   A_LONG, A_DEFAULT_LONG     long
 *   A_FLOAT, A_DEFAULT_FLOAT   double
 *   A_SYMBOL, A_DEFAULT_SYMBOL t_symbol*
 *   A_OBJECT                   t_object* (or any object pointer)
 * and returns void* (the value is passed back by typedmess; methods whose
 * result nobody reads may return nothing). A method with a float kind takes
 * at most three arguments, none of them an object; others take up to seven.
 * An A_UNTYPED method is  void* m(t_object* x, t_symbol* s, long argc, t_atom* argv).
 * Constructors follow the same rules without the object argument.
 * The object may be declared with the class's own type (t_foo* x): the
 * program passes it as a void*, and symbols and objects as pointer-sized
 * words, which every supported ABI passes exactly as the declared pointers. */
#ifndef KIV_CLASSES_H
#define KIV_CLASSES_H

#include "kiv/atoms.h"

KIV_BEGIN_DECLS

/* 0x68cebd9b while an object is alive, 0 once freed. */
#define KIV_MAGIC 0x68cebd9b

/* One entry of a class's method table. The table begins with a class entry
 * whose selector slot points at the class header, then the methods in the
 * order they were added, then an entry with a NULL selector. */
typedef struct kiv_method_entry {
    t_symbol* sel;            /* selector; NULL ends the table */
    method fn;                /* the method */
    unsigned char types[8];   /* argument kinds, 0-terminated, at most 7 */
} t_method_entry;

KIV_STATIC_ASSERT(offsetof(t_method_entry, fn) == sizeof(void*), "method entry: selector, function");
KIV_STATIC_ASSERT(offsetof(t_method_entry, types) == 2 * sizeof(void*), "method entry: then kinds");
KIV_STATIC_ASSERT(sizeof(t_method_entry) == 2 * sizeof(void*) + 8, "method entry size");

/* The class header, found through the class entry just before an object's
 * first method entry. */
typedef struct kiv_class {
    t_symbol* name;   /* shown in diagnostics */
    method freefn;    /* called by freeobject before the memory goes; may be NULL */
    int16_t size;     /* bytes per instance, header included */
    char plain;       /* nonzero: no inlet and outlet chains (inlets, outlets, clocks) */
    char noinlet;     /* nonzero: boxes draw no leftmost inlet */
    t_symbol* name2;  /* second name (class_setname); otherwise the name */
} t_class;

KIV_STATIC_ASSERT(offsetof(t_class, size) == 2 * sizeof(void*), "class header: name, free function, size");
KIV_STATIC_ASSERT(offsetof(t_class, name2) == 3 * sizeof(void*), "class header: second name last");

/* The header every object begins with. */
typedef struct kiv_object {
    t_method_entry* methods;    /* first method entry of the class */
    int32_t magic;              /* KIV_MAGIC while alive */
    struct kiv_inlet* inlets;   /* first extra inlet, or NULL */
    struct kiv_outlet* outlets; /* first outlet, or NULL */
} t_object;

KIV_STATIC_ASSERT(offsetof(t_object, magic) == sizeof(void*), "object header: methods, magic");
KIV_STATIC_ASSERT(offsetof(t_object, inlets) == 2 * sizeof(void*), "object header: inlet chain");
KIV_STATIC_ASSERT(offsetof(t_object, outlets) == 3 * sizeof(void*), "object header: outlet chain");
KIV_STATIC_ASSERT(sizeof(t_object) == 4 * sizeof(void*), "object header size");

/* Class definition, called from a plug-in's entry point "main" while the
 * loader defines the class (main thread). Kinds are listed after the fixed
 * arguments and end with 0. C++ authors can describe the whole class as one
 * table instead (kiv::ClassDef, at the end of this header). */

/* Defines the class being installed: its constructor (up to six kinds; NULL
 * for a class made only by its own code), free function, instance size (at
 * least the object header's); *where receives the finished method table.
 * The menu function is ignored. */
KIV_API void setup(t_method_entry** where, method constructor, method freefn, short size,
                   method menufn, int kind, ...);
/* Adds a method for the selector name. */
KIV_API void addmess(method fn, const char* name, int kind, ...);
/* Adds a bang method (no arguments). */
KIV_API void addbang(method fn);
/* Adds an int method (one long). */
KIV_API void addint(method fn);
/* Adds a float method (one double). */
KIV_API void addfloat(method fn);
/* Adds an int method for inlet n (selector in1..in9). */
KIV_API void addinx(method fn, short n);
/* Adds a float method for inlet n (selector ft1..ft9). */
KIV_API void addftx(method fn, short n);
/* Adds another class name for the class being defined. */
KIV_API void alias(const char* name);
/* Sets the class name and second name of the class being defined. */
KIV_API void class_setname(const char* name, const char* name2);
/* Marks a class as having no leftmost inlet: a finished class, or with NULL
 * the class being defined (after its setup). */
KIV_API void class_noinlet(t_method_entry* cls);

/* Objects. Main thread, or the scheduler thread for objects that are made
 * and freed in timed code. */

/* A new object of a finished class, memory from the block pool; the fields
 * after the header are the constructor's to set. The caller owns it. */
KIV_API void* newobject(t_method_entry* cls);
/* Frees an object: its class's free function, then its remaining inlets and
 * outlets, then its memory. A freed or foreign pointer is reported, not freed. */
KIV_API void freeobject(t_object* x);
/* Makes an object of the named class with the arguments, as a box would;
 * NULL when it cannot be made. The caller owns the result. */
KIV_API void* newinstance(t_symbol* name, long argc, t_atom* argv);

/* Dispatch. No locks; runs the method on the calling thread. */

/* Finds, checks and converts, and calls the method for the selector; returns
 * its result, or NULL when nothing was called (reported on the console). */
KIV_API void* typedmess(t_object* x, t_symbol* sel, long argc, t_atom* argv);
/* The method for sel; reports and returns nullfn when there is none. */
KIV_API method getfn(t_object* x, t_symbol* sel);
/* The method for sel, or nullfn, silently. */
KIV_API method egetfn(t_object* x, t_symbol* sel);
/* The method for sel, or NULL, silently. */
KIV_API method zgetfn(t_object* x, t_symbol* sel);
/* A method that does nothing and returns 0. */
KIV_API void* nullfn(void);

/* Quit tasks: fn(arg) runs once at quit, newest first. Main thread. */
KIV_API void quittask_install(method fn, void* arg);
/* Obsolete: reports that it is no longer supported and returns 0. */
KIV_API short force_install(void);

KIV_END_DECLS

#ifdef __cplusplus
#include <initializer_list>

/* The table form, for C++: a class is one ClassDef, and describing it makes
 * exactly the calls above (setup, class_setname, alias, addmess,
 * class_noinlet), so a table and the equivalent run of calls give the same
 * class. The program's built-in classes are written this way too. A plug-in's
 * main calls kiv::class_describe(table, &its_class); see "Defining a class"
 * in the program's architecture notes for an example. */
namespace kiv {

/* A function of any prototype as a method: the one place where a typed
 * function pointer becomes the opaque method type. The kinds given with it
 * must match its parameters (see the prototypes at the top of this header). */
template <class R, class... A> inline method as_method(R (*fn)(A...)) {
    return reinterpret_cast<method>(fn);
}

/* One method: selector, function, argument kinds (0-terminated, at most 7). */
struct MethodDef {
    const char* sel;
    method fn;
    unsigned char kinds[8];
};

/* ClassDef::flags. */
enum : unsigned {
    kClassNoInlet = 1u /* boxes draw no leftmost inlet (class_noinlet) */
};

/* A class. Fields left out are empty: no constructor (a variant table that
 * the program's own code instantiates), no free function, the header's size,
 * no aliases, no methods, no flags. Methods keep their order; dispatch
 * searches them first to last. Write the table in the call that describes
 * it: its lists are arrays that live only as long as the expression that
 * wrote them, so a ClassDef is never returned from a function or kept. */
struct ClassDef {
    const char* name;               /* class name (and second name) */
    method ctor;                    /* constructor, or NULL */
    unsigned char ctor_kinds[8];    /* its argument kinds, at most 6 */
    method freefn;                  /* called by freeobject, or NULL */
    short size;                     /* bytes per instance, header included */
    std::initializer_list<const char*> aliases; /* more registry names */
    std::initializer_list<MethodDef> methods;
    unsigned flags;                 /* kClass... */
};

/* Describes c to the class being defined (between the loader's begin and
 * end, or the program's own for built-in classes); *where receives the
 * finished table. Main thread. */
inline void class_describe(const ClassDef& c, t_method_entry** where = nullptr) {
    const unsigned char* k = c.ctor_kinds;
    setup(where, c.ctor, c.freefn, c.size, nullptr, k[0], k[1], k[2], k[3], k[4], k[5], 0);
    if (c.name) class_setname(c.name, c.name);
    for (const char* a : c.aliases) alias(a);
    for (const MethodDef& m : c.methods) {
        k = m.kinds;
        addmess(m.fn, m.sel, k[0], k[1], k[2], k[3], k[4], k[5], k[6], 0);
    }
    if (c.flags & kClassNoInlet) class_noinlet(nullptr);
}

} // namespace kiv
#endif

#endif
