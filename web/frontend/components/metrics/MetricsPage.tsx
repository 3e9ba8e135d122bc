"use client";

import { useRouter } from "next/navigation";
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";
import "@/components/accountPages.css";
import "@/components/metrics/metrics.css";
import { getAccountClient } from "@/lib/account/client";
import { useSignedInUser } from "@/lib/account/signedInUser";
import { errorText } from "@/lib/errorText";
import { isWebAddress } from "@/lib/links";
import { activeAge, activeRefreshMs, loadActiveUsers, loadMetricsData, loadMetricsSummary, type MetricsData, type MetricsProfile, type MetricsSummary } from "@/lib/metrics";
import { useOnlinePresence } from "@/lib/presence";
import { Card } from "./Card";
import { appRoutes, navigateTo } from "@/lib/routes";

// The dashboard and its charts load only when an administrator asks for them.
const MetricsDashboard = lazy(() => import("./MetricsDashboard"));

const loadFailedText = "No se pudieron cargar las metricas.";

/** Whether the signed-in user is an administrator; a missing or unreadable profile is not. */
async function readIsAdmin(userId: string): Promise<boolean> {
  try {
    const { data, error } = await (await getAccountClient())
      .from("profiles")
      .select("id, email, full_name, is_admin, last_seen_at")
      .eq("id", userId)
      .maybeSingle();
    return !error && (data as { is_admin?: unknown } | null)?.is_admin === true;
  } catch {
    return false;
  }
}

export function MetricsPage() {
  const router = useRouter();
  const { userId } = useSignedInUser();
  const { onlineCount } = useOnlinePresence();
  const [allowed, setAllowed] = useState(false);
  const [summary, setSummary] = useState<MetricsSummary | null>(null);
  const [summaryError, setSummaryError] = useState("");
  const [active, setActive] = useState<MetricsProfile[] | null>(null);
  const [data, setData] = useState<{ sets: MetricsData; loadedAt: Date } | null>(null);
  const [loadingData, setLoadingData] = useState(false);
  const [dataError, setDataError] = useState("");
  const [clock, setClock] = useState(() => new Date());
  const activeBusy = useRef(false);

  useEffect(() => {
    let alive = true;
    (async () => {
      if (!(await readIsAdmin(userId))) {
        if (alive) navigateTo(router, appRoutes.search, "replace");
        return;
      }
      if (!alive) return;
      setAllowed(true);
      try {
        const counts = await loadMetricsSummary(await getAccountClient(), new Date());
        if (alive) setSummary(counts);
      } catch (failure) {
        if (alive) setSummaryError(errorText(failure, loadFailedText));
      }
    })();
    return () => {
      alive = false;
    };
  }, [userId, router]);

  const refreshActive = useCallback(async () => {
    if (activeBusy.current) return;
    activeBusy.current = true;
    try {
      const moment = new Date();
      const users = await loadActiveUsers(await getAccountClient(), moment);
      setActive(users);
      setClock(moment);
    } catch {
      // The previous list stays.
    } finally {
      activeBusy.current = false;
    }
  }, []);

  const summaryLoaded = summary !== null;
  useEffect(() => {
    if (!summaryLoaded) return;
    void refreshActive();
    const timer = window.setInterval(() => void refreshActive(), activeRefreshMs);
    return () => window.clearInterval(timer);
  }, [summaryLoaded, refreshActive]);

  const loadFull = async () => {
    if (loadingData || data) return;
    setLoadingData(true);
    setDataError("");
    try {
      if (!(await readIsAdmin(userId))) {
        navigateTo(router, appRoutes.search, "replace");
        return;
      }
      const sets = await loadMetricsData(await getAccountClient());
      setData({ sets, loadedAt: new Date() });
    } catch (failure) {
      setDataError(errorText(failure, loadFailedText));
    } finally {
      setLoadingData(false);
    }
  };

  if (!allowed || (!summary && !summaryError)) {
    return (
      <main className="page metrics-page">
        <p>Cargando metricas...</p>
      </main>
    );
  }

  const error = summaryError || dataError;
  return (
    <main className="page metrics-page">
      <header className="page-header">
        <p className="eyebrow">Admin Metrics</p>
        <h1>Panel maestro de negocio, uso y catálogo.</h1>
        <div className="settings-actions">
          <button type="button" className="button-link" onClick={() => navigateTo(router, appRoutes.search, "push")}>
            Volver al Grooveseek
          </button>
          <button type="button" className="button-link" onClick={() => navigateTo(router, appRoutes.settings, "push")}>
            Perfil y ajustes
          </button>
        </div>
        <p className="hint">Si alguna sección falla, revisa las nuevas políticas admin y la migración de releases sin año en Supabase.</p>
      </header>

      <section className="panel" aria-labelledby="metrics-active">
        <p className="eyebrow">Actividad reciente</p>
        <h2 id="metrics-active">Usuarios activos en los últimos 15 min</h2>
        <p className="hint">Se refresca automáticamente cada minuto</p>
        <div className="settings-actions">
          <span className="chip" data-testid="active-count">
            {active?.length ?? 0} activos
          </span>
          <span className="chip" title="Usuarios con la app abierta en este instante (Supabase Realtime)">
            {onlineCount} realtime
          </span>
        </div>
        {active === null ? (
          <p>Cargando...</p>
        ) : active.length === 0 ? (
          <p>Ningún usuario activo en los últimos 15 minutos.</p>
        ) : (
          <ul className="active-users">
            {active.map((user) => (
              <li key={user.id} className="active-user">
                {user.avatar_url && isWebAddress(user.avatar_url) ? (
                  <img src={user.avatar_url} alt="" className="active-avatar" />
                ) : (
                  <span className="active-avatar" aria-hidden="true">
                    {(user.full_name || user.email || "?").slice(0, 2).toUpperCase()}
                  </span>
                )}
                <span className="active-text">
                  <strong>{user.full_name || "Usuario"}</strong>
                  <span className="hint">{user.email || user.id}</span>
                </span>
                {user.is_admin ? <span className="chip">Admin</span> : null}
                <span className="hint">{activeAge(user.last_seen_at, clock)}</span>
              </li>
            ))}
          </ul>
        )}
      </section>

      <section className="panel" aria-labelledby="metrics-summary">
        <h2 id="metrics-summary">Resumen rápido</h2>
        <p className="hint">Carga ligera primero</p>
        <div className="settings-actions">
          <button type="button" className="button-primary" disabled={!summary || loadingData || data !== null} onClick={() => void loadFull()}>
            {loadingData ? "Cargando detalle..." : data ? "Detalle cargado" : "Cargar dashboard completo"}
          </button>
        </div>
        <div className="tiles">
          <Card label="Usuarios" value={summary ? String(summary.users) : "..."} />
          <Card label="Busquedas 30d" value={summary ? String(summary.searches30) : "..."} />
          <Card label="Escuchados 30d" value={summary ? String(summary.listens30) : "..."} />
        </div>
      </section>

      {error ? (
        <p className="notice notice-error" role="alert">
          {error}
        </p>
      ) : data ? (
        <Suspense fallback={<p>Cargando dashboard avanzado...</p>}>
          <MetricsDashboard data={data.sets} now={data.loadedAt} />
        </Suspense>
      ) : (
        <p className="hint">El dashboard detallado esta disponible bajo demanda para acelerar la navegación inicial.</p>
      )}
    </main>
  );
}
