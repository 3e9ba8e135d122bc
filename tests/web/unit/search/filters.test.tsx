import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { MultiSelect } from "@/components/MultiSelect";
import { DEFAULT_FILTERS, FILTER_KEYS, normalizeFilters } from "@/lib/search/filters";
import { STYLE_OPTIONS } from "@/lib/search/styles";
import { COUNTRY_OPTIONS, FORMAT_OPTIONS, GENRE_OPTIONS } from "@/lib/search/filterOptions";

// Rendering a few hundred elements in jsdom is slow on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

describe("normalizeFilters", () => {
  it("fills every missing key with its default, max_versions with 2", () => {
    const filters = normalizeFilters({ year_start: 2001, genres: null, max_versions: undefined, extra: 1 } as never);
    expect(Object.keys(filters)).toEqual(FILTER_KEYS);
    expect(FILTER_KEYS).toHaveLength(32);
    expect(filters).toEqual({ ...DEFAULT_FILTERS, year_start: 2001, max_versions: 2 });
    expect(normalizeFilters({ max_versions: 0 }).max_versions).toBe(0);
    expect(normalizeFilters(null).genres).toEqual(["Electronic"]);
  });

  it("sold out only means none for sale", () => {
    expect(normalizeFilters({ solo_sold_out: true, solo_en_venta: true, max_copias_venta: 4 })).toMatchObject({
      solo_sold_out: true,
      solo_en_venta: false,
      max_copias_venta: 0,
    });
    expect(normalizeFilters({ solo_en_venta: true, max_copias_venta: 4 })).toMatchObject({ solo_en_venta: true, max_copias_venta: 4 });
  });

  it("does not share lists with its input or the defaults", () => {
    const input = { styles: ["Techno"] };
    const filters = normalizeFilters(input);
    filters.styles.push("House");
    filters.genres.push("Rock");
    expect(input.styles).toEqual(["Techno"]);
    expect(DEFAULT_FILTERS.genres).toEqual(["Electronic"]);
  });
});

describe("option lists", () => {
  it("have their sizes and ends", () => {
    expect([STYLE_OPTIONS.length, GENRE_OPTIONS.length, FORMAT_OPTIONS.length, COUNTRY_OPTIONS.length]).toEqual([398, 10, 33, 55]);
    expect(new Set(STYLE_OPTIONS).size).toBe(398);
    expect(FORMAT_OPTIONS.slice(9, 12)).toEqual(['7"', '12"', '10"']);
    expect([...COUNTRY_OPTIONS].sort()).toEqual(COUNTRY_OPTIONS);
  });
});

function Harness({ initial = [] as string[], onChange = (_: string[]) => {} }) {
  const [values, setValues] = useState(initial);
  return (
    <MultiSelect
      label="Estilos"
      options={STYLE_OPTIONS}
      values={values}
      onChange={(next) => {
        onChange(next);
        setValues(next);
      }}
    />
  );
}

// Text queries: role queries over a few hundred buttons are slow in jsdom.
const option = (name: string) => {
  const found = [...document.querySelectorAll<HTMLButtonElement>(".multi-select-option")].find((b) => b.textContent === name);
  if (!found) throw new Error(`no option ${name}`);
  return found;
};

describe("MultiSelect", () => {
  it("shows the first 100 options, narrowed by typing in any case", () => {
    render(<Harness />);
    const input = screen.getByPlaceholderText("Estilos...");
    const options = () => document.querySelectorAll(".multi-select-option");
    expect(options()).toHaveLength(100);
    expect(options()[0].textContent).toBe("Abstract");
    expect(options()[99].textContent).toBe(STYLE_OPTIONS[99]);
    fireEvent.change(input, { target: { value: "  HoUse " } });
    const labels = [...options()].map((b) => b.textContent);
    expect(labels.slice(0, 3)).toEqual(["Acid House", "Afro House", "Ambient House"]);
    expect(labels.every((l) => l!.toLowerCase().includes("house"))).toBe(true);
    expect(labels).toContain("Witch House");
  });

  it("picks in order, removes by chip or by option, and shows values it has no option for", () => {
    const onChange = vi.fn();
    render(<Harness initial={["Not A Style"]} onChange={onChange} />);
    expect(screen.getByText("1 sel")).toBeTruthy();
    for (const name of ["Abstract", "Acid", "Acid House"]) fireEvent.click(option(name));
    expect(onChange).toHaveBeenLastCalledWith(["Not A Style", "Abstract", "Acid", "Acid House"]);
    expect(option("Acid").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByText("Acid ×"));
    expect(onChange).toHaveBeenLastCalledWith(["Not A Style", "Abstract", "Acid House"]);
    fireEvent.click(screen.getByText("Not A Style ×"));
    fireEvent.click(option("Abstract"));
    expect(onChange).toHaveBeenLastCalledWith(["Acid House"]);
    expect(screen.getByText("1 sel")).toBeTruthy();
  });
});
