// The words of the kernel's protocol messages, for the programs and the host
// platform alike: building and reading a message tag, the typed item that
// hands over a capability, the scheduler's CPU-set word, and the protocol
// labels and operation numbers of the kernel's own objects.
#pragma once

#include <cstdint>

#include "kernel_abi.h"

// ---- Message tags -----------------------------------------------------------
// Bits 0-5 the untyped words, 6-11 the typed items, 12-15 flags, 16-63 the
// signed label.

constexpr unsigned msg_tag_items_shift = 6;
constexpr msg_tag msg_tag_count_mask = 63;
constexpr msg_tag msg_tag_flags = 0xF000;

constexpr msg_tag make_msg_tag(int64_t label, unsigned words,
                               unsigned items = 0) {
  return (static_cast<msg_tag>(label) << msg_tag_label_shift) |
         (msg_tag{items} & msg_tag_count_mask) << msg_tag_items_shift |
         (msg_tag{words} & msg_tag_count_mask);
}

constexpr unsigned msg_tag_words(msg_tag tag) {
  return static_cast<unsigned>(tag & msg_tag_count_mask);
}

constexpr unsigned msg_tag_items(msg_tag tag) {
  return static_cast<unsigned>((tag >> msg_tag_items_shift) &
                               msg_tag_count_mask);
}

// True when the message carries neither words nor items.
constexpr bool msg_tag_is_empty(msg_tag tag) {
  return (tag & (msg_tag_count_mask |
                 msg_tag_count_mask << msg_tag_items_shift)) == 0;
}

// ---- Typed items ------------------------------------------------------------
// A capability handed over as a typed item takes two words: a map item's
// control word (send base 0), then the object flexpage of the capability
// (type 3 for object capabilities in bits 4-5, order 0 in bits 6-11, the
// rights in bits 0-3, the selector's slot above).

constexpr uint64_t map_item_control = 8;
constexpr uint64_t item_kind_mask = 0xF;
constexpr uint64_t flexpage_type_object = 3;
constexpr unsigned flexpage_type_shift = 4;
constexpr uint64_t flexpage_type_mask = 3;
constexpr unsigned flexpage_order_shift = 6;
constexpr uint64_t flexpage_order_mask = 0x3F;
constexpr uint64_t flexpage_rights_all = 7;
constexpr uint64_t cap_selector_low_bits = 0xFFF;

constexpr uint64_t object_flexpage(cap_selector cap) {
  return (cap & ~cap_selector_low_bits) |
         flexpage_type_object << flexpage_type_shift | flexpage_rights_all;
}

// Reads a map item's two words: true, with the capability, when they are a
// map item of one object capability (order 0).
constexpr bool read_map_item(uint64_t control, uint64_t flexpage,
                             cap_selector *cap) {
  bool const map_item = (control & item_kind_mask) == map_item_control;
  uint64_t const type = (flexpage >> flexpage_type_shift) & flexpage_type_mask;
  uint64_t const order =
      (flexpage >> flexpage_order_shift) & flexpage_order_mask;
  bool const object = type == flexpage_type_object && order == 0;
  *cap = flexpage & ~cap_selector_low_bits;
  return map_item && object;
}

// ---- The scheduler's CPU sets -------------------------------------------------
// The first CPU in bits 0-23, the granularity in bits 24-31: at granularity
// 0 each bit of the map that goes with it stands for one CPU.

constexpr uint64_t cpu_set_offset_mask = 0xFFFFFF;
constexpr unsigned cpus_per_map = 64;

constexpr uint64_t cpu_set_word(uint32_t first) {
  return first & cpu_set_offset_mask;
}

// Reads a CPU-set word: true, with its first CPU, at granularity 0 with
// nothing above.
constexpr bool read_cpu_set_word(uint64_t word, uint64_t *first) {
  *first = word & cpu_set_offset_mask;
  return (word & ~cpu_set_offset_mask) == 0;
}

// ---- The kernel's own objects -----------------------------------------------

constexpr int64_t proto_kobject = -10;
constexpr int64_t proto_thread = -12;
constexpr int64_t proto_scheduler = -14;

// scheduler_info: operation 0 and the CPU set.
constexpr uint64_t scheduler_op_info = 0;
constexpr msg_tag scheduler_info_tag = make_msg_tag(proto_scheduler, 2);

// run_thread: operation 1, the CPU set, its map, priority and time quantum,
// then the thread as one typed item (words 5 and 6).
constexpr uint64_t scheduler_op_run_thread = 1;
constexpr msg_tag run_thread_tag = make_msg_tag(proto_scheduler, 5, 1);

// thread_control: operation 0 with no option bit set asks for no change.
constexpr uint64_t thread_op_control = 0;
constexpr msg_tag thread_control_tag = make_msg_tag(proto_thread, 1);

// gate_bind: operation 0x10 and the gate's label, then the thread as one
// typed item (words 2 and 3).
constexpr uint64_t gate_op_bind = 0x10;
constexpr msg_tag gate_bind_tag = make_msg_tag(proto_kobject, 2, 1);
