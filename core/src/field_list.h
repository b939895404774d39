// The fields of a record named once, each with its member and its name, for the code that must
// touch every field (renewing a record, printing it) and for a check that none is left out.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace kestrune::core {

// One field of a record: its member and its name as the record declares it.
template <auto Member>
struct Field {
  static constexpr auto member = Member;
  std::string_view name;
};

// The fields of a record, in the order the record declares them.
template <class... Fields>
struct FieldList {
  static constexpr std::size_t size = sizeof...(Fields);
  std::tuple<Fields...> fields;

  // Calls `visit` with each field, in order.
  template <class Visit>
  constexpr void for_each(Visit&& visit) const {
    std::apply([&](const Fields&... field) { (visit(field), ...); }, fields);
  }
};

// A list of the given fields.
template <class... Fields>
constexpr FieldList<Fields...> field_list(Fields... fields) {
  return FieldList<Fields...>{std::tuple<Fields...>{fields...}};
}

namespace field_list_check {

// Converts to any field's type: how many of them a record's braces take is its number of fields.
struct AnyValue {
  template <class T>
  operator T() const;
};

template <class Record, class... Values>
constexpr std::size_t field_count() {
  if constexpr (requires { Record{Values{}..., AnyValue{}}; }) {
    return field_count<Record, Values..., AnyValue>();
  } else {
    return sizeof...(Values);
  }
}

template <auto A, auto B>
constexpr bool same_member() {
  if constexpr (std::is_same_v<decltype(A), decltype(B)>) {
    return A == B;
  } else {
    return false;
  }
}

template <auto Member, auto... Members>
constexpr int times_named() {
  return (0 + ... + (same_member<Member, Members>() ? 1 : 0));
}

template <class... Fields>
constexpr bool names_each_member_once(const FieldList<Fields...>&) {
  return ((times_named<Fields::member, Fields::member...>() == 1) && ...);
}

}  // namespace field_list_check

// Whether `list` names every field of `Record` (an aggregate) once: a field added to the record
// without its entry, or named twice, makes it false.
template <class Record, class... Fields>
constexpr bool names_every_field_once(const FieldList<Fields...>& list) {
  return field_list_check::field_count<Record>() == sizeof...(Fields) &&
         field_list_check::names_each_member_once(list);
}

}  // namespace kestrune::core
