/* Loads the face engine's shared object by path and reaches the engine only through
 * dlsym, as a caller that never saw the engine's headers would: it looks up
 * DIvuzAvoz_Initialize and DIvuzAvoz_Finalize, makes and ends a handle, and checks
 * that an internal table of the engine stays hidden. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

typedef uint32_t (*HandleCall)(void** handle);

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  int failed = 0;
  HandleCall initialize = (HandleCall)dlsym(library, "DIvuzAvoz_Initialize");
  HandleCall finalize = (HandleCall)dlsym(library, "DIvuzAvoz_Finalize");
  if (initialize == NULL || finalize == NULL) {
    fprintf(stderr, "DIvuzAvoz_Initialize or DIvuzAvoz_Finalize not found\n");
    failed++;
  } else {
    void* handle = NULL;
    uint32_t rc = initialize(&handle);
    if (rc != 0 || handle == NULL) {
      fprintf(stderr, "DIvuzAvoz_Initialize returned %u\n", (unsigned)rc);
      failed++;
    } else {
      rc = finalize(&handle);
      if (rc != 0 || handle != NULL) {
        fprintf(stderr, "DIvuzAvoz_Finalize returned %u\n", (unsigned)rc);
        failed++;
      }
    }
  }
  /* The catalogue's dictionaries are reached through the engine, never by name. */
  if (dlsym(library, "FaceDictionaryMode7") != NULL) {
    fprintf(stderr, "FaceDictionaryMode7 is exported\n");
    failed++;
  }
  if (dlsym(library, "meshdef_z") == NULL) {
    fprintf(stderr, "meshdef_z not found\n");
    failed++;
  }
  dlclose(library);
  return failed == 0 ? 0 : 1;
}
