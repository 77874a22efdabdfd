/*
 * Builds the table of driver scenarios as plain data: a slave setup, faults keyed by request
 * index, and steps that RunScenario plays in order on one driver. State carries over from step to
 * step, so a read's outcome depends on which tags were read before it and what the cache still
 * holds. The last number of a step is the running total of requests, not the count for that step;
 * inserting a step that sends one shifts the totals of those after it.
 */
#include "tests/modbus/ModbusScenarios.h"

std::vector<ModbusScenario> ModbusScenarios() {
    const int32_t S = kScenarioStation;
    const int32_t Q = kSilentStation;
    // Area 4, offset 0 is the station's communication error bit. Reading it sends nothing and
    // needs no first read, so it can be checked between steps without changing the request total.
    const TagAddress flag = MakeTag(4, 0, DT_BIT);
    auto none = [](ModbusSlaveModel &) {};
    // Reads and writes fail differently. A failed read gives code 5 after one request; a failed
    // write gives code 6 after three attempts, or one if the slave replies with an exception.
    // Silence or a single byte on a read sets the error bit, while a bad CRC or an exception
    // leaves it 0.
    return {
        {"FirstReadTracksThenRequests",
         [](ModbusSlaveModel &m) { m.holdingRegisters[9] = 0x1234; },
         {},
         {FirstRead(S, MakeTag(3, 10, DT_SHORT), 0), ReadValue(S, MakeTag(3, 10, DT_SHORT), 4660, 1),
          ReadValue(S, MakeTag(3, 10, DT_BCD), 1234, 2)}},
        {"BlockServedFromTheCache",
         [](ModbusSlaveModel &m) {
             // Offsets count from 1, so coils 0 and 9 are tags 1 and 10. One request fetches both;
             // reading tag 10 a second time costs request 2.
             m.coils[0] = 1;
             m.coils[9] = 1;
         },
         {},
         {FirstRead(S, MakeTag(0, 1, DT_BIT), 0), FirstRead(S, MakeTag(0, 10, DT_BIT), 0),
          ReadValue(S, MakeTag(0, 1, DT_BIT), 1, 1), ReadValue(S, MakeTag(0, 10, DT_BIT), 1, 1),
          ReadValue(S, MakeTag(0, 10, DT_BIT), 1, 2)}},
        {"FloatAndLongFromRegisterPairs",
         [](ModbusSlaveModel &m) {
             // The high word comes first: 0x3F80 and 0x0000 make 0x3F800000, the bits of 1.0f.
             m.inputRegisters[0] = 0x3F80;
             m.inputRegisters[1] = 0x0000;
             // This pair makes 0xFFFFFFFE, which is -2 as a signed long; swapped words would give
             // 0xFFFEFFFF and fail.
             m.inputRegisters[2] = 0xFFFF;
             m.inputRegisters[3] = 0xFFFE;
         },
         {},
         {FirstRead(S, MakeTag(2, 1, DT_FLOAT), 0), FirstRead(S, MakeTag(2, 3, DT_LONG), 0),
          ReadValue(S, MakeTag(2, 1, DT_FLOAT), 0x3F800000, 1), ReadValue(S, MakeTag(2, 3, DT_LONG), 0xFFFFFFFE, 1)}},
        {"SilentStationSetsCommError",
         none,
         {},
         {ReadValue(Q, flag, 0, 0), FirstRead(Q, MakeTag(3, 1, DT_WORD), 0),
          ReadStep(Q, MakeTag(3, 1, DT_WORD), 0, 5, 1), ReadValue(Q, flag, 1, 1), ReadValue(S, flag, 0, 1)}},
        {"StaleBytesBeforeTheFrameAreSkipped",
         [](ModbusSlaveModel &m) { m.holdingRegisters[0] = 0x0042; },
         {{0, SlaveFault::StaleBytesBefore}},
         {FirstRead(S, MakeTag(3, 1, DT_WORD), 0), ReadValue(S, MakeTag(3, 1, DT_WORD), 0x42, 1),
          ReadValue(S, flag, 0, 1)}},
        {"BadCrcFailsThenRecovers",
         [](ModbusSlaveModel &m) { m.holdingRegisters[0] = 7; },
         {{0, SlaveFault::BadCrc}},
         {FirstRead(S, MakeTag(3, 1, DT_WORD), 0), ReadStep(S, MakeTag(3, 1, DT_WORD), 0, 5, 1),
          ReadValue(S, flag, 0, 1), ReadValue(S, MakeTag(3, 1, DT_WORD), 7, 2)}},
        {"ExceptionReplyFails",
         none,
         {{0, SlaveFault::ExceptionReply}},
         {FirstRead(S, MakeTag(3, 1, DT_WORD), 0), ReadStep(S, MakeTag(3, 1, DT_WORD), 0, 5, 1),
          ReadValue(S, flag, 0, 1)}},
        {"SingleByteSetsCommError",
         none,
         {{0, SlaveFault::SingleByte}},
         {FirstRead(S, MakeTag(1, 1, DT_BIT), 0), ReadStep(S, MakeTag(1, 1, DT_BIT), 0, 5, 1), ReadValue(S, flag, 1, 1),
          ReadStep(S, MakeTag(1, 1, DT_BIT), 1, 0, 2), ReadValue(S, flag, 0, 2)}},
        {"WrongByteCountFails",
         none,
         {{0, SlaveFault::WrongByteCount}},
         {FirstRead(S, MakeTag(3, 1, DT_WORD), 0), ReadStep(S, MakeTag(3, 1, DT_WORD), 0, 5, 1),
          ReadStep(S, MakeTag(3, 1, DT_WORD), 1, 0, 2)}},
        {"CoilWriteReadsBackFromTheCache",
         none,
         {},
         {WriteStep(S, MakeTag(0, 5, DT_BIT), BitValue(1), 1, 0, 1), ReadValue(S, MakeTag(0, 5, DT_BIT), 1, 1),
          ReadValue(S, MakeTag(0, 5, DT_BIT), 1, 2)}},
        {"PairWriteReadsBackFromTheCache",
         none,
         {},
         {WriteStep(S, MakeTag(3, 3, DT_LONG), LongValue(0x01020304), 1, 0, 1),
          ReadValue(S, MakeTag(3, 3, DT_LONG), 0x01020304, 1), ReadValue(S, MakeTag(3, 3, DT_LONG), 0x01020304, 2)}},
        {"WriteAfterAFailedAttemptSucceeds",
         none,
         {{0, SlaveFault::BadCrc}},
         {WriteStep(S, MakeTag(3, 2, DT_WORD), WordValue(500), 1, 0, 2), ReadValue(S, MakeTag(3, 2, DT_WORD), 500, 2)}},
        {"WriteToASilentStationFails",
         none,
         {},
         {WriteStep(Q, MakeTag(3, 1, DT_WORD), WordValue(1), 0, 6, 3), ReadValue(Q, flag, 0, 3)}},
        // An exception is the device's final answer: one attempt.
        {"WriteRefusedByAnExceptionFails",
         none,
         {{0, SlaveFault::ExceptionReply}},
         {WriteStep(S, MakeTag(0, 1, DT_BIT), BitValue(1), 0, 6, 1), FirstRead(S, MakeTag(0, 1, DT_BIT), 1),
          ReadValue(S, MakeTag(0, 1, DT_BIT), 0, 2)}},
    };
}
