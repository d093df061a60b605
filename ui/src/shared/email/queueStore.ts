// The e-mail queue: the jobs this page knows of and the panel's state. One store for the whole
// page; it lives as long as the page and is never saved.
import { create } from "zustand";
import type { EmailSendJobStatus } from "../../ipc/records";
import { registerRecordStore } from "../../stores/lockReset";
import { emailErrorText } from "./errorText";

export interface QueueDelivery {
  sessionIds: number[];
  status: string;
  recipient: string | null;
  error: string | null;
  sentAt: string;
}

export interface QueueJob {
  jobId: string;
  status: string;
  sent: number;
  total: number;
  error: string | null;
  recipient: string | null;
  deliveries: QueueDelivery[];
  updatedAt: number;
}

interface EmailQueueState {
  isVisible: boolean;
  isMinimized: boolean;
  isDetailsOpen: boolean;
  jobs: Record<string, QueueJob>;
  addJob: (jobId: string) => void;
  updateJob: (job: Omit<QueueJob, "updatedAt">) => void;
  dismiss: () => void;
  toggleMinimized: () => void;
  openDetails: () => void;
  closeDetails: () => void;
}

export const useEmailQueueStore = create<EmailQueueState>((set) => ({
  isVisible: false,
  isMinimized: false,
  isDetailsOpen: false,
  jobs: {},
  addJob: (jobId) =>
    set((s) => ({
      isVisible: true,
      isMinimized: false,
      jobs: { ...s.jobs, [jobId]: { jobId, status: "running", sent: 0, total: 0, error: null, recipient: null, deliveries: [], updatedAt: Date.now() } },
    })),
  updateJob: (job) => set((s) => ({ jobs: { ...s.jobs, [job.jobId]: { ...job, updatedAt: Date.now() } } })),
  dismiss: () => set({ isVisible: false, isDetailsOpen: false }),
  toggleMinimized: () => set((s) => ({ isMinimized: !s.isMinimized })),
  openDetails: () => set({ isVisible: true, isMinimized: false, isDetailsOpen: true }),
  closeDetails: () => set({ isDetailsOpen: false }),
}));

// What the store keeps of a job across a lock: its id, last status and counts, so that the panel
// shown again after the unlock still tells the end of a job it saw running. Recipients,
// deliveries and error texts (which may quote an address) go with the lock.
export function lockedQueueJob(job: QueueJob): QueueJob {
  return { ...job, error: null, recipient: null, deliveries: [] };
}

registerRecordStore(() =>
  useEmailQueueStore.setState((s) => ({
    isDetailsOpen: false,
    jobs: Object.fromEntries(Object.entries(s.jobs).map(([id, job]) => [id, lockedQueueJob(job)])),
  })),
);

// A job of the backend's registry as the store keeps it; absent nullable values become null.
export function toQueueJob(job: EmailSendJobStatus): Omit<QueueJob, "updatedAt"> {
  return {
    jobId: job.job_id,
    status: job.status,
    sent: job.sent ?? 0,
    total: job.total ?? 0,
    error: job.error ?? null,
    recipient: job.recipient ?? null,
    deliveries: (job.deliveries ?? []).map((d) => ({
      sessionIds: d.session_ids ?? [],
      status: d.status,
      recipient: d.recipient ?? null,
      error: d.error ?? null,
      sentAt: d.sent_at,
    })),
  };
}

export const completedCount = (job: Pick<QueueJob, "deliveries"> | undefined) =>
  job ? job.deliveries.filter((d) => d.status === "completed").length : 0;

export const deliveryKey = (jobId: string, d: QueueDelivery) => `${jobId}::${d.sessionIds.join(",")}::${d.recipient ?? ""}::${d.sentAt}`;

// The backend's reason codes, recognised inside the error text; `t` gives the page's wording.
export const wordedError = (text: string, t: (key: string) => string): string => emailErrorText(text, t);

// The memory of one page: the statuses seen at earlier polls and the completed deliveries already
// announced.
export interface PollMemory {
  statuses: Map<string, string>;
  seenDeliveries: Set<string>;
}
export const newPollMemory = (): PollMemory => ({ statuses: new Map(), seenDeliveries: new Set() });

export interface PollOutcome {
  // A completed delivery not seen before: the session views reload.
  deliveriesUpdated: boolean;
  // Jobs that finished since an earlier poll saw them in another status.
  finished: Array<Omit<QueueJob, "updatedAt">>;
}

// Writes one poll's jobs into the store and says what changed since the previous polls.
export function applyPoll(jobs: readonly EmailSendJobStatus[], memory: PollMemory): PollOutcome {
  const store = useEmailQueueStore.getState();
  const outcome: PollOutcome = { deliveriesUpdated: false, finished: [] };
  for (const raw of jobs) {
    const job = toQueueJob(raw);
    const before = useEmailQueueStore.getState().jobs[job.jobId];
    if (completedCount(job) > completedCount(before)) {
      for (const d of job.deliveries) {
        if (d.status !== "completed") continue;
        const key = deliveryKey(job.jobId, d);
        if (!memory.seenDeliveries.has(key)) {
          memory.seenDeliveries.add(key);
          outcome.deliveriesUpdated = true;
        }
      }
    }
    store.updateJob(job);
    // A job this page queued is known as running from its start, so one that has already ended
    // by the first poll (a patient without address, a refused login) is announced too.
    const known = memory.statuses.get(job.jobId) ?? before?.status;
    if (known !== undefined && known !== job.status && (job.status === "completed" || job.status === "failed")) outcome.finished.push(job);
    memory.statuses.set(job.jobId, job.status);
  }
  return outcome;
}
