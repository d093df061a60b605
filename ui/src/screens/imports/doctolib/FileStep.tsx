import type { ChangeEvent, RefObject } from "react";
import { useTranslation } from "react-i18next";
import type { DoctolibScanOutput } from "../../../ipc/records";
import { FileChip, FileDropZone, HelpBox } from "../ImportPieces";
import { formatFileSize } from "../readCsvFile";
import { HOWTO_URL } from "./model";

export interface FileStepProps {
  file: File | null;
  encoding: string;
  scanResult: DoctolibScanOutput | null;
  input: RefObject<HTMLInputElement | null>;
  onFileSelect: (event: ChangeEvent<HTMLInputElement>) => void;
  onReplace: () => void;
}

// The export to read: a drop zone with the export's how-to, then the chosen file's card.
export function FileStep({ file, encoding, scanResult, input, onFileSelect, onReplace }: FileStepProps) {
  const { t } = useTranslation();
  if (file) {
    return (
      <FileChip
        fileName={file.name}
        fileSize={formatFileSize(file.size)}
        extra={scanResult ? t("imports.file_chip.rows_encoding", { rows: scanResult.total_rows, encoding }) : encoding}
        onReplace={onReplace}
        replaceLabel={t("imports.file_chip.replace")}
      />
    );
  }
  return (
    <>
      <FileDropZone
        title={t("imports.dropzone.title.idle")}
        subtitle={t("imports.dropzone.format_expected", { format: "export_rdv.csv" })}
        accept=".csv"
        onFileSelect={onFileSelect}
        inputRef={input}
      />
      <HelpBox title={t("imports.dropzone.howto_title")}>
        <ol>
          {[1, 2, 3, 4, 5].map((i) => (
            <li key={i}>{t(`imports.doctolib.howto.step${i}`)}</li>
          ))}
        </ol>
        <a href={HOWTO_URL} target="_blank" rel="noreferrer noopener">
          {t("imports.doctolib.howto.link")}
        </a>
      </HelpBox>
    </>
  );
}
