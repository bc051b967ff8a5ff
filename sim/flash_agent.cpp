#include "flash_agent.h"

#include "sim_log.h"

namespace qsim {

void FlashAgent::serve(CommsChannel& comms) {
    while (true) {
        if (!replies_.empty() && !comms.to_host_full) {
            comms.to_host = replies_.front();
            comms.to_host_full = true;
            replies_.erase(replies_.begin());
            continue;
        }
        if (comms.to_core_full && replies_.empty()) {
            comms.to_core_full = false;
            take_word(comms.to_core);
            continue;
        }
        return;
    }
}

void FlashAgent::take_word(std::uint32_t word) {
    words_.push_back(word);
    std::uint32_t command = words_[0];
    switch (command) {
    case agent_command::kIdentify:
        if (words_.size() == 2) finish(flash_id_);
        return;
    case agent_command::kErase:
        if (words_.size() == 3) {
            std::uint32_t address = words_[1] + words_[2];
            if (!memory_.flash_contains(address)) { finish(agent_status::kOutsideFlash); return; }
            memory_.erase_sector(address / kFlashSectorSize);
            finish(agent_status::kOk);
        }
        return;
    case agent_command::kEraseWrite:
        if (words_.size() == 4 && words_[3] > kFlashSize) { finish(agent_status::kOutsideFlash); return; }
        if (words_.size() >= 4 && words_.size() == 4 + words_[3] / 4) finish(erase_write());
        return;
    default:
        log_event("flash agent: unknown command 0x%08X", command);
        finish(agent_status::kUnknownCommand);
        return;
    }
}

std::uint32_t FlashAgent::erase_write() {
    std::uint32_t address = words_[1] + words_[2];
    std::uint32_t length = (words_[3] / 4) * 4;
    if (!memory_.flash_contains(address) || (length && !memory_.flash_contains(address + length - 1)))
        return agent_status::kOutsideFlash;
    memory_.erase_sector(address / kFlashSectorSize);
    for (std::uint32_t i = 0; i < length / 4; ++i) {
        std::uint32_t word = words_[4 + i];
        for (std::uint32_t b = 0; b < 4; ++b)
            memory_.program_byte(address + 4 * i + b, static_cast<std::uint8_t>(word >> (8 * b)));
    }
    log_event("flash agent: %u bytes programmed at 0x%05X", length, address);
    return agent_status::kOk;
}

void FlashAgent::finish(std::uint32_t reply) {
    log_event("flash agent: command 0x%08X answered 0x%08X", words_[0], reply);
    words_.clear();
    replies_.push_back(reply);
}

}  // namespace qsim
