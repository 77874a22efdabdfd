"""pymodbus's Modbus/TCP server on the loopback address, the peer of the
modbus-tcp:// runs: station 1 holds 4242 and 7 in holding registers 4x1 and
4x2, zeros elsewhere (100 elements of each area).

Usage: PymodbusTcpServer.py PORT
"""
import asyncio
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusSlaveContext, ModbusServerContext
from pymodbus.server import StartAsyncTcpServer

registers = ModbusSequentialDataBlock(0, [0] * 100)
registers.setValues(1, [4242, 7])  # pymodbus counts from 1 here: address 0 holds 4242
store = ModbusSlaveContext(hr=registers, ir=ModbusSequentialDataBlock(0, [0] * 100),
                           co=ModbusSequentialDataBlock(0, [0] * 100), di=ModbusSequentialDataBlock(0, [0] * 100))
asyncio.run(StartAsyncTcpServer(context=ModbusServerContext(slaves={1: store}, single=False),
                                address=("127.0.0.1", int(sys.argv[1]))))
