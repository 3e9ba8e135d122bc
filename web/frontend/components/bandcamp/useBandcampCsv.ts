import { useEffect, useRef, useState } from "react";
import { bandcampCsv, bandcampCsvFileName, type BandcampCsvVariant } from "@/lib/bandcamp/export";
import type { BandcampRelease } from "@/lib/bandcamp/release";
import { saveCsvToDownloads } from "@/lib/csv";
import type { MarksMap } from "@/lib/marks";

/** One CSV file at a time into Downloads; "saved" shows for three seconds. */
export function useBandcampCsv(onError: (failure: unknown) => void) {
  const [exporting, setExporting] = useState(false);
  const [csvSaved, setCsvSaved] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (savedTimer.current !== null) clearTimeout(savedTimer.current);
    },
    [],
  );

  const exportCsv = async (list: readonly BandcampRelease[], marks: MarksMap, variant: BandcampCsvVariant) => {
    if (list.length === 0 || exporting) return;
    setExporting(true);
    try {
      await saveCsvToDownloads(bandcampCsv(list, marks), bandcampCsvFileName(variant));
      setCsvSaved(true);
      if (savedTimer.current !== null) clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setCsvSaved(false), 3000);
    } catch (failure) {
      onError(failure);
    } finally {
      setExporting(false);
    }
  };

  return { exporting, csvSaved, exportCsv };
}
