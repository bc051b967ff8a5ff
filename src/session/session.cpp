#include "session/session.h"

#include "port/sleep.h"
#include "session/chain_check.h"

namespace quillox {

Status Session::open(const AdapterSpec& adapter) {
  reopenable_.reset();
  if (Status opened = open_cable(cable, out, adapter); !opened) return opened;
  reopenable_ = adapter;
  tap.reset();
  return {};
}

Status Session::reconnect() {
  if (!reopenable_) return adapter_error("this adapter cannot be opened again");
  cable.close();
  if (Status opened = open_cable(cable, out, *reopenable_); !opened) return opened;
  tap.link_restored();
  tap.reset();
  core.forget_state();
  if (board.check_chain) {
    if (Status chain = check_board_chain(tap, board); !chain) return chain;
  }
  if (tap.link_failed()) return adapter_error("the board does not answer");
  return {};
}

Status Session::open(std::string_view adapter) {
  Expected<AdapterSpec> parsed = parse_adapter(adapter);
  if (!parsed) return parsed.take_error();
  return open(*parsed);
}

Status Session::open_on(std::unique_ptr<PortIo> port, std::string_view adapter) {
  reopenable_.reset();
  Expected<AdapterSpec> parsed = parse_adapter(adapter);
  if (!parsed) return parsed.take_error();
  if (Status opened = open_cable_on(cable, out, std::move(port), *parsed); !opened) return opened;
  tap.reset();
  return {};
}

void Session::sleep_ms(unsigned milliseconds) {
  cable.flush();
  out.flush();
  platform_sleep_ms(milliseconds);
}

void Session::close() {
  cable.close();
  out.flush();
}

}  // namespace quillox
