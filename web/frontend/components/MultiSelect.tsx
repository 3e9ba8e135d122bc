"use client";

import { useId, useMemo, useState } from "react";

/** A text option (value and label alike) or a labelled one, possibly indented as a sub-item. */
export type MultiSelectOption = string | { value: string; label: string; indent?: boolean };

export interface MultiSelectProps {
  label: string;
  options: readonly MultiSelectOption[];
  values: readonly string[];
  onChange: (values: string[]) => void;
  placeholder?: string;
}

const shownLimit = 100;

function optionValue(option: MultiSelectOption): string {
  return typeof option === "string" ? option : option.value;
}

function optionLabel(option: MultiSelectOption): string {
  return typeof option === "string" ? option : option.label;
}

/** Picks several values of a long list, narrowed by typing. */
export function MultiSelect({ label, options, values, onChange, placeholder }: MultiSelectProps) {
  const [filter, setFilter] = useState("");
  const inputId = useId();
  const listId = useId();

  const shown = useMemo(() => {
    const needle = filter.trim().toLowerCase();
    const matching = needle === "" ? options : options.filter((o) => optionLabel(o).toLowerCase().includes(needle));
    return matching.slice(0, shownLimit);
  }, [filter, options]);

  const selected = new Set(values);
  const labels = useMemo(() => new Map(options.map((o) => [optionValue(o), optionLabel(o)])), [options]);

  const toggle = (value: string) => {
    onChange(selected.has(value) ? values.filter((v) => v !== value) : [...values, value]);
  };

  return (
    <div className="multi-select">
      <div className="multi-select-header">
        <label htmlFor={inputId}>{label}</label>
        <span className="multi-select-count">{values.length} sel</span>
      </div>
      <input
        id={inputId}
        type="text"
        value={filter}
        placeholder={placeholder ?? `${label}...`}
        aria-controls={listId}
        onChange={(e) => setFilter(e.target.value)}
      />
      <ul id={listId} className="multi-select-options" aria-label={label}>
        {shown.map((option) => {
          const value = optionValue(option);
          const isSelected = selected.has(value);
          const indent = typeof option !== "string" && option.indent;
          return (
            <li key={value}>
              <button
                type="button"
                aria-pressed={isSelected}
                className={`multi-select-option${isSelected ? " is-selected" : ""}${indent ? " is-indented" : ""}`}
                onClick={() => toggle(value)}
              >
                {optionLabel(option)}
              </button>
            </li>
          );
        })}
      </ul>
      {values.length > 0 && (
        <div className="multi-select-chips">
          {values.map((value) => (
            <button key={value} type="button" className="multi-select-chip" onClick={() => toggle(value)}>
              {`${labels.get(value) ?? value} ×`}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
