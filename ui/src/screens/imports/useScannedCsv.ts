// The export chosen in an import dialog, its text and its scan. Choosing a file reads and scans
// it; a failed scan says why and forgets the file. Replacing the file opens the chooser again.
import { useRef, useState, type ChangeEvent } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "../../components/toast";
import { readCsvFileAs, scanFailureText, type CsvEncoding } from "./readCsvFile";

export function useScannedCsv<S>(
  scan: (text: string) => Promise<S>,
  onScanned: (result: S) => void,
  onReplace: () => void,
  wrongFormatKey?: string,
) {
  const { t } = useTranslation();
  const [file, setFile] = useState<File | null>(null);
  const [content, setContent] = useState("");
  const [encoding, setEncoding] = useState<CsvEncoding>("UTF-8");
  const [scanResult, setScanResult] = useState<S | null>(null);
  const input = useRef<HTMLInputElement | null>(null);

  const forget = () => {
    setFile(null);
    setContent("");
  };
  const clear = () => {
    forget();
    setScanResult(null);
    if (input.current) input.current.value = "";
  };

  const onFileSelect = async (event: ChangeEvent<HTMLInputElement>) => {
    const chosen = event.target.files?.[0];
    if (!chosen) return;
    setFile(chosen);
    try {
      const { text, encoding: read } = await readCsvFileAs(chosen);
      const result = await scan(text);
      setContent(text);
      setEncoding(read);
      setScanResult(result);
      onScanned(result);
    } catch (error) {
      toast.error(scanFailureText(error instanceof Error ? error.message : String(error), t, wrongFormatKey));
      forget();
      if (input.current) input.current.value = "";
    }
  };

  const replace = () => {
    forget();
    setScanResult(null);
    onReplace();
    if (input.current) {
      input.current.value = "";
      input.current.click();
    }
  };

  return { file, content, encoding, scanResult, input, clear, onFileSelect, replace };
}
