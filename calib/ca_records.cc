/*
 * Defines the library's version record that the records header declares extern.
 */
#include "calib/ca_records.h"

const _CALibVersion kCALibVersion = {{'1', '.', '2', '.', '2', '.', '1', '2', '1', '7'}};
