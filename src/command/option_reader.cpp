#include "command/option_reader.hpp"

#include "base/text_utils.hpp"
#include "command/cli_args.hpp"

namespace trelk {

bool names_option(const command_line_t& cl, std::int32_t i, const command_option& option) {
  const std::string_view name = option.name;
  if (name.empty()) return false;
  const std::string_view token = token_text(cl, i);
  if (option.whole) {
    const std::string word = LCASE(trim(token));
    return word.size() == name.size() + 1 && word[0] == '-' && std::string_view(word).substr(1) == name;
  }
  if (option_letter(cl, i) != name[0]) return false;
  if (name.size() == 1) return true;
  return LCASE(token).substr(2).starts_with(name.substr(1));
}

bool read_options(const command_line_t& cl, std::span<const command_option> options, const option_rules& rules) {
  for (std::int32_t i = rules.first; i <= cl.Ntokens;) {
    const command_option* option = nullptr;
    for (const command_option& o : options)
      if (names_option(cl, i, o)) {
        option = &o;
        break;
      }
    if (option == nullptr) {
      if (!rules.on_other)
        warn_passed_over(cl, i);
      else if (!rules.on_other(i))
        return false;
      i += 1;
      continue;
    }
    if (i + option->values > cl.Ntokens) {
      if (rules.on_missing) {
        if (!rules.on_missing(i)) return false;
        i += 1;
        continue;
      }
      // The tokens after the option are some of its values: they go with it.
      if (rules.missing == missing_value::warn || (rules.missing == missing_value::refuse_partial && i == cl.Ntokens)) {
        option_values_present(cl, i, option->values);
        break;
      }
      const std::span<const std::string_view> names(option->value_names);
      std::string after(1, '-');
      after.append(option->name);
      if (!names.empty() && !have_args(cl, i + 1, names, after)) return false;
    }
    std::int32_t at = i + 1;
    if (!option->take(cl, at)) return false;
    i = option->list ? at : i + 1 + option->values;
  }
  return true;
}

bool read_options(const command_line_t& cl, std::initializer_list<command_option> options, const option_rules& rules) {
  return read_options(cl, std::span<const command_option>(options.begin(), options.size()), rules);
}

command_option flag_option(std::string_view name, bool& on) {
  return {name, 0, [&on](const command_line_t&, std::int32_t&) {
            on = true;
            return true;
          }};
}

command_option real_option(std::string_view name, double& x) {
  return {name, 1, [&x](const command_line_t& cl, std::int32_t& at) { return arg_real(cl, at, x); }};
}

command_option int_option(std::string_view name, std::int32_t& n) {
  return {name, 1, [&n](const command_line_t& cl, std::int32_t& at) { return arg_int(cl, at, n); }};
}

command_option text_option(std::string_view name, std::string& text, std::size_t length) {
  return {name, 1, [&text, length](const command_line_t& cl, std::int32_t& at) {
            text = std::string(token_text(cl, at).substr(0, length));
            return true;
          }};
}

command_option file_option(std::string_view name, std::string& file, std::size_t length) {
  return {name, 1,
          [&file, length](const command_line_t& cl, std::int32_t& at) { return file_name_at(cl, at, file, length); }};
}

command_option formula_option(std::string_view name, std::string& text, std::size_t length) {
  return {name, 1, [&text, length](const command_line_t& cl, std::int32_t& at) {
            text = LCASE(token_text(cl, at)).substr(0, length);
            return true;
          }};
}

command_option with_value_names(command_option option, std::initializer_list<std::string_view> names) {
  option.value_names.assign(names.begin(), names.end());
  return option;
}

}  // namespace trelk
