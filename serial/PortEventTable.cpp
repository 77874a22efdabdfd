/*
 * Builds the one process-wide port table on its first use.
 */
#include "serial/PortEventTable.h"

PortEventTable &PortEventTable::Process() {
    static PortEventTable table;
    return table;
}
