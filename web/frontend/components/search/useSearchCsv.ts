import { useState } from "react";
import { csvFileName, saveCsvToDownloads } from "@/lib/csv";
import { csvFailureText } from "@/lib/csvFailure";
import { useAppLanguage } from "@/lib/i18n/language";
import type { Engine } from "@/lib/search/engines";
import type { SearchCard } from "@/lib/search/filters";
import { searchCsv } from "@/lib/search/searchCsv";

/** The CSV file of the list shown, into Downloads; "saved" shows for three seconds. */
export function useSearchCsv() {
  const { t } = useAppLanguage();
  const [exporting, setExporting] = useState(false);
  const [csvSaved, setCsvSaved] = useState(false);
  const [csvError, setCsvError] = useState("");

  const exportCsv = async (cards: readonly SearchCard[], engine: Engine) => {
    setExporting(true);
    setCsvError("");
    try {
      await saveCsvToDownloads(searchCsv(cards), csvFileName(engine));
      setCsvSaved(true);
      setTimeout(() => setCsvSaved(false), 3000);
    } catch (failure) {
      setCsvError(csvFailureText(failure, t));
    } finally {
      setExporting(false);
    }
  };

  return { exporting, csvSaved, csvError, exportCsv };
}
