// The life of one unit in a line station's slot, with its rules in one place:
//
//   empty -> board present -> updating -> verdict held -> taken out (empty)
//
// A socket is empty only when the bus no longer shows a hub at its place: a
// status read that fails or comes back wrong never empties it, and a hub the
// searches cannot open right now neither empties it nor makes a new board. A
// held verdict ends when the board is taken out, or when the hub at the place
// is another enumeration than the board of the verdict: it was taken out and
// a board put in (the same one re-seated, or another) between two looks.
// A board pulled during its update, with another put in, is seen the same
// way: the new board is a new unit.
//
// Pure: it looks at nothing itself; the slot tells it what it saw.
#pragma once

#include <cstdint>

// What one look at a socket saw.
struct SocketLook {
  enum class State {
    kAbsent,   // the bus shows no hub at the place
    kPresent,  // a hub the searches accept is there; `enumeration` tells which
    kUnknown,  // the bus shows a hub there, but it could not be opened just now
  };
  State state = State::kAbsent;
  // QsHub_GetEnumeration of the hub seen; 0 when the library cannot tell.
  uint32_t enumeration = 0;
};

enum class UnitStage { kEmpty, kBoardPresent, kUpdating, kVerdictHeld };

// What a look changed.
enum class LookOutcome {
  kNothing,
  kBoardArrived,  // empty -> board present
  kTakenOut,      // verdict held -> empty
  kReplaced,      // verdict held -> board present: another enumeration at the place
};

class UnitLife {
 public:
  UnitStage stage() const { return m_stage; }

  // A look while no unit is updated (empty, board present or verdict held).
  LookOutcome Look(const SocketLook& look);

  // Board present -> updating.
  void Begin();

  // Updating -> verdict held, for the board whose last enumeration the
  // update saw (0 when unknown).
  void End(uint32_t boardEnumeration);

  // Back to empty without a look: a stopped unit's board is taken up again
  // at the next start, as a new unit.
  void Forget() { m_stage = UnitStage::kEmpty; }

 private:
  static bool OtherBoard(const SocketLook& look, uint32_t boardEnumeration);

  UnitStage m_stage = UnitStage::kEmpty;
  uint32_t m_boardEnumeration = 0;
};
