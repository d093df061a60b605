// The floating e-mail queue: mounted once in the layout, it polls the backend's job registry while
// jobs run, announces finished jobs and tells the session views to reload.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, formatDate, MISSING, Modal, Pagination, toast } from "../../components";
import { CloseIcon, MaximizeIcon } from "../../components/icons";
import { emailJobsApi } from "../../ipc/groups";
import { refreshJobWrites } from "../../ipc/commands";
import type { EmailSendSummary } from "../../ipc/records";
import { applyPoll, newPollMemory, useEmailQueueStore, wordedError, type QueueDelivery, type QueueJob } from "../../shared/email/queueStore";
import "../../shared/email/email.css";
import "../../shared/email/texts";

export const POLL_INTERVAL_MS = 1200;
export const HIDE_DELAY_MS = 10_000;
export const DELIVERY_UPDATED_EVENT = "sessions:email-delivery-updated";
const SHOWN_JOBS = 3;

// A job's status in the page's words; a status this page does not know shows as the backend says it.
const JOB_STATUSES = ["running", "completed", "failed"] as const;
export function jobStatusText(status: string, t: (key: string) => string): string {
  return (JOB_STATUSES as readonly string[]).includes(status) ? t(`sessions.email_queue.job_status.${status}`) : status;
}
const DETAIL_PAGE_SIZE = 8;

export function EmailQueuePanel() {
  const { t } = useTranslation();
  const visible = useEmailQueueStore((s) => s.isVisible);
  const minimized = useEmailQueueStore((s) => s.isMinimized);
  const detailsOpen = useEmailQueueStore((s) => s.isDetailsOpen);
  const jobs = useEmailQueueStore((s) => s.jobs);
  const jobCount = Object.keys(jobs).length;
  const [summary, setSummary] = useState<EmailSendSummary | null>(null);
  const memory = useRef(newPollMemory());
  const hideTimer = useRef<number | null>(null);
  const tRef = useRef(t);
  tRef.current = t;

  const cancelHide = () => {
    if (hideTimer.current !== null) window.clearTimeout(hideTimer.current);
    hideTimer.current = null;
  };

  useEffect(() => {
    if (!visible || jobCount === 0) return;
    // A job added or a panel shown again runs on: no earlier hide applies.
    cancelHide();
    let live = true;
    let timer: number | null = null;
    // The next poll starts only once this one has answered, and an answer that arrives after the
    // loop was restarted is dropped: a late reply never overwrites a newer state.
    const tick = async () => {
      let list, latest: EmailSendSummary;
      try {
        [list, latest] = await Promise.all([emailJobsApi.list(), emailJobsApi.summary()]);
      } catch {
        if (live) timer = window.setTimeout(() => void tick(), POLL_INTERVAL_MS);
        return;
      }
      if (!live) return;
      setSummary(latest);
      const outcome = applyPoll(Array.isArray(list) ? list : [], memory.current);
      // Every open view of the sessions (a list, a session's page, a patient's invoice cards) then
      // shows what the job wrote, a failure included.
      if (outcome.deliveriesUpdated || outcome.finished.length > 0) void refreshJobWrites("enqueue_send_invoice_email");
      if (outcome.deliveriesUpdated) window.dispatchEvent(new Event(DELIVERY_UPDATED_EVENT));
      const tr = tRef.current;
      for (const job of outcome.finished) {
        if (job.status === "completed") toast.success(tr("sessions.email_queue.completed", { sent: job.sent, total: job.total }));
        else toast.error(tr("sessions.email_queue.failed", { error: wordedError(job.error ?? "unknown", tr) }));
      }
      if ((latest?.running ?? 0) <= 0) {
        if (hideTimer.current === null && !useEmailQueueStore.getState().isDetailsOpen) {
          hideTimer.current = window.setTimeout(() => {
            hideTimer.current = null;
            useEmailQueueStore.getState().dismiss();
          }, HIDE_DELAY_MS);
        }
        return;
      }
      timer = window.setTimeout(() => void tick(), POLL_INTERVAL_MS);
    };
    void tick();
    return () => {
      live = false;
      if (timer !== null) window.clearTimeout(timer);
    };
  }, [visible, jobCount]);
  useEffect(() => () => cancelHide(), []);

  if (!visible || jobCount === 0) return null;
  const store = useEmailQueueStore.getState();
  const sorted = Object.values(jobs).sort((a, b) => b.updatedAt - a.updatedAt);
  const shown = sorted.slice(0, SHOWN_JOBS);
  return (
    <>
      <aside className="tv-card tv-email-queue" aria-label={t("sessions.email_queue.title")} data-testid="email-queue">
        <div className="tv-email-queue__head">
          <button type="button" className="tv-email-queue__title" aria-expanded={!minimized} onClick={() => store.toggleMinimized()}>
            <strong>{t("sessions.email_queue.title")}</strong>
            <span className="tv-muted" data-testid="email-queue-summary">
              {summary
                ? t("sessions.email_queue.summary", { running: summary.running, completed: summary.completed, failed: summary.failed })
                : t("sessions.email_queue.current_status", { status: jobStatusText("running", t) })}
            </span>
          </button>
          <Button
            variant="ghost"
            size="icon"
            aria-label={t("sessions.email_queue.maximize")}
            title={t("sessions.email_queue.maximize")}
            onClick={() => {
              cancelHide();
              store.openDetails();
            }}
          >
            <MaximizeIcon aria-hidden="true" size={16} />
          </Button>
          <Button
            variant="ghost"
            size="icon"
            aria-label={t("sessions.email_queue.close")}
            title={t("sessions.email_queue.close")}
            onClick={() => {
              cancelHide();
              store.dismiss();
            }}
          >
            <CloseIcon aria-hidden="true" size={16} />
          </Button>
        </div>
        {!minimized && (
          <ul className="tv-email-queue__jobs">
            {shown.map((job) => (
              <li key={job.jobId} className="tv-email-queue__job" data-testid="email-queue-job" data-status={job.status}>
                <strong>#{job.jobId.slice(0, 8)}</strong>
                <span>{t("sessions.email_queue.progress", { sent: job.sent, total: job.total })}</span>
                <span className="tv-muted">{t("sessions.email_queue.current_status", { status: jobStatusText(job.status, t) })}</span>
                {job.error && <span className="tv-email-queue__error">{wordedError(job.error, t)}</span>}
              </li>
            ))}
            {sorted.length > SHOWN_JOBS && <li className="tv-muted">{t("sessions.email_queue.more_jobs", { count: sorted.length - SHOWN_JOBS })}</li>}
          </ul>
        )}
      </aside>
      <QueueDetails open={detailsOpen} jobs={sorted} onClose={() => store.closeDetails()} />
    </>
  );
}

interface DetailItem {
  jobId: string;
  delivery: QueueDelivery;
  at: number;
}

// Every stored delivery with the given status, newest first.
export function detailItems(jobs: readonly QueueJob[], status: string): DetailItem[] {
  const out: DetailItem[] = [];
  for (const job of jobs) {
    for (const delivery of job.deliveries) {
      if (delivery.status !== status) continue;
      const parsed = Date.parse(delivery.sentAt);
      out.push({ jobId: job.jobId, delivery, at: Number.isNaN(parsed) ? job.updatedAt : parsed });
    }
  }
  return out.sort((a, b) => b.at - a.at);
}

const secondsTime = (value: string, language: string) => {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return value;
  return `${formatDate(date, language)} ${new Intl.DateTimeFormat(language, { hour: "2-digit", minute: "2-digit", second: "2-digit" }).format(date)}`;
};

function DetailSection({ title, items, failed, open }: { title: string; items: DetailItem[]; failed: boolean; open: boolean }) {
  const { i18n } = useTranslation();
  const [page, setPage] = useState(1);
  const pages = Math.max(1, Math.ceil(items.length / DETAIL_PAGE_SIZE));
  useEffect(() => {
    if (!open) setPage(1);
  }, [open]);
  const current = Math.min(page, pages);
  const slice = items.slice((current - 1) * DETAIL_PAGE_SIZE, current * DETAIL_PAGE_SIZE);
  return (
    <section className="tv-email-details__section" aria-label={title}>
      <h3 className="tv-email-details__title">{title}</h3>
      {items.length === 0 ? (
        <p className="tv-muted">{MISSING}</p>
      ) : (
        <ul className="tv-email-details__list">
          {slice.map(({ jobId, delivery }) => (
            <li key={`${jobId}-${delivery.sessionIds.join(",")}-${delivery.sentAt}`} className="tv-email-details__item">
              <strong>#{jobId}</strong>
              <span>Séances: {delivery.sessionIds.join(", ")}</span>
              {!failed && delivery.recipient && <span>{delivery.recipient}</span>}
              {failed && <FailureText raw={delivery.error ?? "unknown"} />}
              <span className="tv-muted">{secondsTime(delivery.sentAt, i18n.language)}</span>
            </li>
          ))}
        </ul>
      )}
      {pages > 1 && (
        <Pagination
          page={`${current} / ${pages}`}
          canPrev={current > 1}
          canNext={current < pages}
          onPrev={() => setPage(current - 1)}
          onNext={() => setPage(current + 1)}
        />
      )}
    </section>
  );
}

// A failure in the page's words, the backend's own text behind "Détails" when they differ.
function FailureText({ raw }: { raw: string }) {
  const { t } = useTranslation();
  const worded = wordedError(raw, t);
  return (
    <span className="tv-email-queue__error">
      {worded}
      {worded !== raw && (
        <details>
          <summary>{t("email.error.details")}</summary>
          <code>{raw}</code>
        </details>
      )}
    </span>
  );
}

function QueueDetails({ open, jobs, onClose }: { open: boolean; jobs: QueueJob[]; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <Modal open={open} size="lg" title={t("sessions.email_queue.details_title")} description={t("sessions.email_queue.details_description")} onClose={onClose}>
      <div className="tv-email-details">
        <DetailSection open={open} title={t("sessions.email_queue.running_list")} items={detailItems(jobs, "running")} failed={false} />
        <DetailSection open={open} title={t("sessions.email_queue.failed_list")} items={detailItems(jobs, "failed")} failed />
        <DetailSection open={open} title={t("sessions.email_queue.completed_list")} items={detailItems(jobs, "completed")} failed={false} />
      </div>
    </Modal>
  );
}
