// The flash agent: a program that would run on the core and serve the host over the debug
// comms channel. Each exchange is a command word and its operands from the host, then one
// reply word from the agent:
//   0xFFFFFF01 base                         -> the flash identifier
//   0xFFFFFF05 base offs                    -> erase the 32 KiB sector holding base + offs; 0
//   0xFFFFFF09 base offs length words...    -> erase that sector, program length/4 words
//                                              from base + offs on (AND); 0
// A reply other than 0 reports an address outside the flash or an unknown command.
#pragma once
#include <cstdint>
#include <vector>

#include "embedded_ice.h"
#include "memory.h"

namespace qsim {

namespace agent_command {
constexpr std::uint32_t kIdentify = 0xFFFFFF01;
constexpr std::uint32_t kErase = 0xFFFFFF05;
constexpr std::uint32_t kEraseWrite = 0xFFFFFF09;
}  // namespace agent_command

namespace agent_status {
constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kOutsideFlash = 1;
constexpr std::uint32_t kUnknownCommand = 2;
}  // namespace agent_status

class FlashAgent {
public:
    FlashAgent(Memory& memory, std::uint32_t flash_id) : memory_(memory), flash_id_(flash_id) {}
    // Take what the host has written and answer when the reply register is free.
    void serve(CommsChannel& comms);

private:
    void take_word(std::uint32_t word);
    void finish(std::uint32_t reply);
    std::uint32_t erase_write();

    Memory& memory_;
    std::uint32_t flash_id_;
    std::vector<std::uint32_t> words_;  // the exchange so far, command first
    std::vector<std::uint32_t> replies_;
};

}  // namespace qsim
