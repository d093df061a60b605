import { DayPicker, type ClassNames, type DropdownProps, type Matcher } from "react-day-picker";
import { enGB, fr } from "react-day-picker/locale";
import { valueToDate } from "./dateText";
import { Select } from "./TextInput";

export interface DateCalendarProps {
  selected?: Date;
  onSelect: (date: Date) => void;
  min?: string;
  max?: string;
  language: string;
}

// Every part of the calendar carries one of our own class names, each with its rule in dateField.css.
const CLASS_NAMES: Partial<ClassNames> = {
  root: "tv-calendar",
  months: "tv-calendar__months",
  month: "tv-calendar__month",
  month_caption: "tv-calendar__caption",
  dropdowns: "tv-calendar__dropdowns",
  dropdown_root: "tv-calendar__dropdown",
  dropdown: "tv-calendar__select",
  months_dropdown: "tv-calendar__select--month",
  years_dropdown: "tv-calendar__select--year",
  caption_label: "tv-calendar__caption-label",
  nav: "tv-calendar__nav",
  button_previous: "tv-calendar__nav-button",
  button_next: "tv-calendar__nav-button",
  chevron: "tv-calendar__chevron",
  month_grid: "tv-calendar__grid",
  weekdays: "tv-calendar__weekdays",
  weekday: "tv-calendar__weekday",
  weeks: "tv-calendar__weeks",
  week: "tv-calendar__week",
  day: "tv-calendar__day",
  day_button: "tv-calendar__day-button",
  selected: "tv-calendar__day--selected",
  today: "tv-calendar__day--today",
  outside: "tv-calendar__day--outside",
  disabled: "tv-calendar__day--disabled",
  hidden: "tv-calendar__day--hidden",
  focused: "tv-calendar__day--focused",
  footer: "tv-calendar__footer",
};

// The month and year choosers as plain visible selects, named for assistive technology.
function Dropdown({ options, className, classNames, components: _components, ...rest }: DropdownProps) {
  void _components;
  return (
    <span className={classNames.dropdown_root}>
      <Select className={className} {...rest}>
        {options?.map(({ value, label, disabled }) => (
          <option key={value} value={value} disabled={disabled}>
            {label}
          </option>
        ))}
      </Select>
    </span>
  );
}

const FIRST_YEAR = 1900;

export default function DateCalendar({ selected, onSelect, min, max, language }: DateCalendarProps) {
  const today = new Date();
  const minDate = min ? valueToDate(min) : undefined;
  const maxDate = max ? valueToDate(max) : undefined;
  const disabled: Matcher[] = [];
  if (minDate) disabled.push({ before: minDate });
  if (maxDate) disabled.push({ after: maxDate });
  const startMonth = minDate ?? new Date(FIRST_YEAR, 0, 1);
  const endMonth = maxDate ?? new Date(today.getFullYear() + 10, 11, 1);
  const month = selected ?? (maxDate && maxDate < today ? maxDate : minDate && minDate > today ? minDate : today);
  return (
    <DayPicker
      mode="single"
      required
      locale={language === "en" ? enGB : fr}
      captionLayout="dropdown"
      startMonth={startMonth}
      endMonth={endMonth}
      defaultMonth={month}
      selected={selected}
      onSelect={(date: Date | undefined) => date && onSelect(date)}
      disabled={disabled}
      autoFocus
      fixedWeeks
      classNames={CLASS_NAMES}
      components={{ Dropdown }}
    />
  );
}
