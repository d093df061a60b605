import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Card, CardContent, CardDescription, CardHeader, CardTitle, Input, toast } from "../../components";
import { settingsApi } from "../../ipc/groups";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import { TARIFF_LIMITS } from "../../shared/tariffs/tariffModel";
import "./tariffs.css";

const asList = (answer: unknown): string[] => (Array.isArray(answer) ? answer.filter((m): m is string => typeof m === "string") : []);

// The payment methods offered by the session form; the backend answers each saved list normalised.
export function PaymentMethodsSettings() {
  const { t } = useTranslation();
  const [methods, setMethods] = useState<string[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [draft, setDraft] = useState("");

  useEffect(() => {
    let current = true;
    settingsApi.getPaymentMethods().then(
      (answer) => {
        if (!current) return;
        setMethods(asList(answer));
        setLoaded(true);
      },
      () => current && setLoaded(true),
    );
    return () => {
      current = false;
    };
  }, []);

  const store = useCommandMutation((next: string[]) => settingsApi.setPaymentMethods(next), {
    onSuccess: (answer) => {
      setMethods(asList(answer));
      toast.success(t("settings.payment_methods.saved"));
    },
    onError: (error) => toast.error(error instanceof Error ? error.message : t("common.error")),
  });
  const saving = store.isPending;
  const save = (next: string[]) => store.mutate(next);

  const add = () => {
    const method = draft.trim();
    if (method === "" || saving) return;
    setDraft("");
    save([...methods, method]);
  };

  return (
    <Card className="tv-payment-methods" data-testid="payment-methods">
      <CardHeader>
        <CardTitle>{t("settings.payment_methods.title")}</CardTitle>
        <CardDescription>{t("settings.payment_methods.hint")}</CardDescription>
      </CardHeader>
      <CardContent>
        {!loaded ? (
          <p className="tv-muted">{t("common.loading")}</p>
        ) : methods.length === 0 ? (
          <p className="tv-muted">{t("settings.payment_methods.empty")}</p>
        ) : (
          <ul className="tv-payment-methods__list">
            {methods.map((method, i) => (
              <li key={`${method}-${i}`} className="tv-payment-methods__row" data-testid="payment-method">
                <span>{method}</span>
                <Button size="sm" variant="ghost" disabled={saving} onClick={() => save(methods.filter((_, j) => j !== i))}>
                  {t("common.delete")}
                </Button>
              </li>
            ))}
          </ul>
        )}
        <div className="tv-payment-methods__add">
          <Input
            value={draft}
            maxLength={TARIFF_LIMITS.paymentMethod}
            placeholder={t("settings.payment_methods.add_placeholder")}
            aria-label={t("settings.payment_methods.add_placeholder")}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                add();
              }
            }}
          />
          <Button onClick={add} disabled={saving || draft.trim() === ""}>
            {t("common.add")}
          </Button>
        </div>
      </CardContent>
    </Card>
  );
}
