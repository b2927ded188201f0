// Handlers of commands whose subsystems are not in this build yet. Each answers with one
// line; the subsystem's module defines the handler when it is built, and its line here goes.
#include "command/commands.hpp"

#include "base/console.hpp"
#include "base/text_utils.hpp"

namespace trelk {

void command_not_available(std::string_view word) {
  say("   Command \"" + std::string(word) + "\" is not available in this build.");
}

// dmd and pod share one handler: the message names the word typed.
void DO_DMD_POD(const command_line_t& cl) { command_not_available(LCASE(token_text(cl, 1))); }

void DO_ADD(const command_line_t&) { command_not_available("add"); }
void DO_ARNOLDI(const command_line_t&) { command_not_available("arnoldi"); }
void DO_AVG_ONE_DIR(const command_line_t&) { command_not_available("avg_one_dir"); }
void DO_BOOSTCONV(const command_line_t&) { command_not_available("boostconv"); }
void DO_FSCALE(const command_line_t&) { command_not_available("fscale"); }
void DO_LSA(const command_line_t&) { command_not_available("lsa"); }
void DO_MASK(const command_line_t&) { command_not_available("mask"); }
void DO_RAND(const command_line_t&) { command_not_available("rand"); }
void DO_RECONLOAD(const command_line_t&) { command_not_available("reconload"); }
void DO_RECONSTORE(const command_line_t&) { command_not_available("reconstore"); }
void DO_STOKES(const command_line_t&) { command_not_available("stokes"); }
void DO_SVD(const command_line_t&) { command_not_available("svd"); }
void DO_TG(const command_line_t&) { command_not_available("tg"); }
void DO_TRACK(const command_line_t&) { command_not_available("track"); }
void DO_VARTG(const command_line_t&) { command_not_available("vartg"); }

}  // namespace trelk
