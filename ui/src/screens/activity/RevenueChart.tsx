import { Bar, BarChart, CartesianGrid, Legend, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { useTranslation } from "react-i18next";
import type { RevenueBucket } from "../../ipc/records";
import { useMoney } from "./parts";

const reducedMotion = () => typeof window !== "undefined" && window.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true;

// The buckets of one currency: this period's revenue beside the comparison's. Loaded on demand.
export default function RevenueChart({ buckets, currency }: { buckets: readonly RevenueBucket[]; currency: string }) {
  const { t } = useTranslation();
  const money = useMoney();
  const animate = !reducedMotion();
  return (
    <div className="tv-activity__chart" data-testid="revenue-chart">
      <ResponsiveContainer width="100%" height={260}>
        <BarChart data={[...buckets]}>
          <CartesianGrid strokeDasharray="3 3" />
          <XAxis dataKey="label" />
          <YAxis />
          <Tooltip formatter={(value) => money(Number(value), currency)} />
          <Legend />
          <Bar dataKey="revenue" name={t("activity_tracking.financial.current")} fill="var(--tv-primary)" radius={[4, 4, 0, 0]} isAnimationActive={animate} />
          <Bar
            dataKey="comparison_revenue"
            name={t("activity_tracking.financial.comparison")}
            fill="var(--tv-border-strong)"
            radius={[4, 4, 0, 0]}
            isAnimationActive={animate}
          />
        </BarChart>
      </ResponsiveContainer>
    </div>
  );
}
