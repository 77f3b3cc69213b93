/*
 * Steps one slot's unit through its stages as the caller reports what it saw. Look moves between
 * empty, board present and verdict held; Begin and End enclose the update, during which Look
 * changes nothing.
 */
#include "devices/runs/unit_life.h"

bool UnitLife::OtherBoard(const SocketLook& look, uint32_t boardEnumeration) {
  // Without the library's word on enumerations only an empty socket tells.
  return look.state == SocketLook::State::kPresent && look.enumeration != 0 &&
         boardEnumeration != 0 && look.enumeration != boardEnumeration;
}

LookOutcome UnitLife::Look(const SocketLook& look) {
  switch (m_stage) {
    case UnitStage::kEmpty:
      if (look.state != SocketLook::State::kPresent) return LookOutcome::kNothing;
      m_stage = UnitStage::kBoardPresent;
      return LookOutcome::kBoardArrived;
    case UnitStage::kBoardPresent:
      // Pulled again before its update began.
      if (look.state == SocketLook::State::kAbsent) m_stage = UnitStage::kEmpty;
      return LookOutcome::kNothing;
    case UnitStage::kVerdictHeld:
      if (look.state == SocketLook::State::kAbsent) {
        m_stage = UnitStage::kEmpty;
        return LookOutcome::kTakenOut;
      }
      if (OtherBoard(look, m_boardEnumeration)) {
        m_stage = UnitStage::kBoardPresent;
        return LookOutcome::kReplaced;
      }
      return LookOutcome::kNothing;
    case UnitStage::kUpdating:
      break;
  }
  return LookOutcome::kNothing;
}

void UnitLife::Begin() {
  // Does nothing in another stage, so a held verdict must be ended by Look or Forget first.
  if (m_stage == UnitStage::kBoardPresent) m_stage = UnitStage::kUpdating;
}

void UnitLife::End(uint32_t boardEnumeration) {
  m_stage = UnitStage::kVerdictHeld;
  // Compared by later looks: with 7 here, a present hub at 9 is a replacement, while one at 7 or 0
  // keeps the verdict.
  m_boardEnumeration = boardEnumeration;
}
