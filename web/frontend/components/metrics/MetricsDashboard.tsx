"use client";

import { useEffect, useMemo, useState, type ReactElement, type ReactNode } from "react";
import { Bar, BarChart, CartesianGrid, ComposedChart, Legend, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { getAccountClient } from "@/lib/account/client";
import { errorText } from "@/lib/errorText";
import { isWebAddress } from "@/lib/links";
import {
  buildDirectory,
  cardDate,
  chartDay,
  chartMonth,
  computeMetrics,
  defaultRange,
  directoryOrders,
  filterDirectory,
  timeRanges,
  type Counted,
  type DirectoryOrder,
  type MetricsData,
  type TimeRange,
} from "@/lib/metrics";
import { adminListTrustedRaters } from "@/lib/records";
import { Card } from "./Card";

const signed = (n: number) => (n > 0 ? `+${n}` : String(n));
const axisColor = "#94a0bd";
const colors = { a: "#22d3ee", b: "#8b5cf6", c: "#f59e0b" };

function Collapsible({ title, value, open, children }: { title: string; value?: string; open?: boolean; children: ReactNode }) {
  return (
    <details className="panel metrics-collapsible" open={open}>
      <summary>
        <strong>{title}</strong>
        {value ? <span className="hint"> {value}</span> : null}
      </summary>
      {children}
    </details>
  );
}

function Block({ title, children }: { title: string; children: ReactNode }) {
  return (
    <details className="metrics-block" open>
      <summary>{title}</summary>
      {children}
    </details>
  );
}

/** At most six rows, each bar as long as its share of the first row's value. */
function BarList({ title, rows }: { title: string; rows: Counted[] }) {
  const shown = rows.slice(0, 6);
  const top = shown[0]?.count ?? 0;
  return (
    <div className="bar-list">
      <h4>{title}</h4>
      {shown.length === 0 ? (
        <p className="hint">Sin datos</p>
      ) : (
        <ul>
          {shown.map((row) => (
            <li key={row.label}>
              <span className="bar-label">{row.label}</span>
              <span className="bar-track">
                <span className="bar-fill" style={{ width: `${top > 0 ? (row.count / top) * 100 : 0}%` }} />
              </span>
              <span className="bar-count">{row.count}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

interface RaterAssignment {
  id: string;
  discogs_username: string;
  created_at: string | null;
  user_id: string;
  user_name: string | null;
  user_email: string | null;
  release_count: number;
  shared_by_users: number;
}

function TrustedRatersBlock() {
  const [rows, setRows] = useState<RaterAssignment[] | null>(null);
  const [error, setError] = useState("");
  const [filter, setFilter] = useState("");

  useEffect(() => {
    let alive = true;
    getAccountClient()
      .then(adminListTrustedRaters)
      .then((answer) => {
        if (!alive) return;
        setRows(
          answer.map((r) => ({
            id: String(r.id ?? ""),
            discogs_username: String(r.discogs_username ?? ""),
            created_at: typeof r.created_at === "string" ? r.created_at : null,
            user_id: String(r.user_id ?? ""),
            user_name: typeof r.user_name === "string" ? r.user_name : null,
            user_email: typeof r.user_email === "string" ? r.user_email : null,
            release_count: Number(r.release_count ?? 0) || 0,
            shared_by_users: Number(r.shared_by_users ?? 0) || 0,
          })),
        );
      })
      .catch((failure) => {
        if (alive) setError(errorText(failure, "No se pudieron cargar los trusted raters."));
      });
    return () => {
      alive = false;
    };
  }, []);

  const needle = filter.trim().toLowerCase();
  const shown = (rows ?? []).filter(
    (r) => needle === "" || [r.discogs_username, r.user_email, r.user_name].some((v) => (v ?? "").toLowerCase().includes(needle)),
  );
  const all = rows ?? [];
  return (
    <section className="panel" aria-labelledby="metrics-raters">
      <h2 id="metrics-raters">Trusted Raters compartidos</h2>
      <p className="hint">Raters añadidos por los usuarios</p>
      <input type="search" aria-label="Buscar rater, usuario o email" placeholder="Buscar rater, usuario o email..." value={filter} onChange={(e) => setFilter(e.target.value)} />
      <div className="tiles">
        <Card label="Asignaciones" value={String(all.length)} />
        <Card label="Raters únicos" value={String(new Set(all.map((r) => r.discogs_username)).size)} />
        <Card label="Compartidos" value={String(new Set(all.filter((r) => r.shared_by_users > 1).map((r) => r.discogs_username)).size)} />
      </div>
      {error ? (
        <p className="notice notice-error" role="alert">
          {error}
        </p>
      ) : rows === null ? (
        <p>Cargando trusted raters…</p>
      ) : shown.length === 0 ? (
        <p>No hay trusted raters que coincidan.</p>
      ) : (
        <ul className="metrics-rows">
          {shown.map((r) => (
            <li key={r.id}>
              <strong>{r.discogs_username}</strong>
              <span className="hint">Añadido {cardDate(r.created_at)}</span>
              <span>{r.user_name || r.user_email || r.user_id}</span>
              <span>{r.release_count} releases</span>
              <span>{r.shared_by_users} usuarios</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function Chart({ label, children }: { label: string; children: ReactElement }) {
  return (
    <figure className="metrics-chart" aria-label={label}>
      <figcaption>{label}</figcaption>
      <ResponsiveContainer width="100%" height={220}>
        {children}
      </ResponsiveContainer>
    </figure>
  );
}

type Metrics = ReturnType<typeof computeMetrics>;

function GrowthSection({ m }: { m: Metrics }) {
  return (
    <Collapsible title="Crecimiento y actividad">
      <Block title="Registros y búsquedas por día">
        <Chart label="Registros y búsquedas por día">
          <LineChart data={m.daily.map((p) => ({ ...p, day: chartDay(p.key) }))}>
            <CartesianGrid stroke="#26314f" />
            <XAxis dataKey="day" stroke={axisColor} />
            <YAxis allowDecimals={false} stroke={axisColor} />
            <Tooltip />
            <Legend />
            <Line type="monotone" dataKey="registrations" name="Registros" stroke={colors.a} dot={false} isAnimationActive={false} />
            <Line type="monotone" dataKey="searches" name="Búsquedas" stroke={colors.b} dot={false} isAnimationActive={false} />
          </LineChart>
        </Chart>
      </Block>
      <Block title="Crecimiento mensual">
        <Chart label="Crecimiento mensual">
          <ComposedChart data={m.monthly.map((p) => ({ ...p, month: chartMonth(p.key) }))}>
            <CartesianGrid stroke="#26314f" />
            <XAxis dataKey="month" stroke={axisColor} />
            <YAxis allowDecimals={false} stroke={axisColor} />
            <Tooltip />
            <Legend />
            <Bar dataKey="created" name="Altas del mes" fill={colors.a} isAnimationActive={false} />
            <Line type="monotone" dataKey="total" name="Usuarios totales" stroke={colors.c} isAnimationActive={false} />
          </ComposedChart>
        </Chart>
      </Block>
    </Collapsible>
  );
}

function SearchUseSection({ m }: { m: Metrics }) {
  const total = Math.max(1, m.searches);
  return (
    <Collapsible title="Uso del buscador" value={`${m.searches} búsquedas`}>
      <div className="tiles">
        <Card label="Búsquedas hoy" value={String(m.searchesToday)} />
        <Card label="Usuarios buscando" value={String(m.usersSearching7)} />
        <Card label="Media resultados" value={m.meanResults} />
        <Card label="Abortadas / fallidas" value={`${m.aborted} / ${m.failed}`} />
      </div>
      <Block title="Embudo">
        <div className="tiles">
          <Card label="Total" value={String(m.searches)} hint={`${m.searchesToday} hoy · ${signed(m.searchTrend)}`} />
          <Card label="Completadas" value={String(m.completed)} hint={`${m.successPercent}%`} />
          <Card label="Abortadas" value={String(m.aborted)} />
          <Card label="Fallidas" value={String(m.failed)} />
        </div>
        <ul className="funnel">
          {[
            ["Lanzadas", m.searches],
            ["Completadas", m.completed],
            ["Abortadas", m.aborted],
            ["Fallidas", m.failed],
          ].map(([label, count]) => (
            <li key={label as string}>
              <span className="bar-label">{label}</span>
              <span className="bar-track">
                <span className="bar-fill" style={{ width: `${((count as number) / total) * 100}%` }} />
              </span>
              <span className="bar-count">{count}</span>
            </li>
          ))}
        </ul>
      </Block>
      <Block title="Estado de búsquedas">
        <Chart label="Estado de búsquedas">
          <BarChart data={m.searchStates}>
            <CartesianGrid stroke="#26314f" />
            <XAxis dataKey="label" stroke={axisColor} />
            <YAxis allowDecimals={false} stroke={axisColor} />
            <Tooltip />
            <Bar dataKey="count" name="Búsquedas" fill={colors.b} isAnimationActive={false} />
          </BarChart>
        </Chart>
      </Block>
      <div className="bar-lists">
        <BarList title="Top géneros" rows={m.topGenres} />
        <BarList title="Top estilos" rows={m.topStyles} />
        <BarList title="Top países" rows={m.topCountries} />
        <BarList title="Top formatos" rows={m.topFormats} />
      </div>
    </Collapsible>
  );
}

function CatalogQualitySection({ m, range }: { m: Metrics; range: TimeRange }) {
  return (
    <Collapsible title="Calidad de catálogo" value={`${m.yearlessCount} sin año`}>
      <Block title={`Discos escuchados · ${range.label}`}>
        <Chart label={`Discos escuchados · ${range.label}`}>
          <LineChart data={m.listensDaily.map((p) => ({ ...p, day: chartDay(p.key) }))}>
            <CartesianGrid stroke="#26314f" />
            <XAxis dataKey="day" stroke={axisColor} />
            <YAxis allowDecimals={false} stroke={axisColor} />
            <Tooltip />
            <Legend />
            <Line type="monotone" dataKey="total" name="Total escuchados" stroke={colors.c} dot={false} isAnimationActive={false} />
            <Line type="monotone" dataKey="discogs" name="Discogs" stroke={colors.a} dot={false} isAnimationActive={false} />
            <Line type="monotone" dataKey="bandcamp" name="Bandcamp" stroke={colors.b} dot={false} isAnimationActive={false} />
          </LineChart>
        </Chart>
        <div className="tiles">
          <Card label="Total" value={String(m.listened)} />
          <Card label="Usuarios únicos" value={String(m.uniqueListeners)} />
          <Card label="Fuentes" value="2" />
        </div>
      </Block>
      <Block title="Releases sin año">
        <div className="tiles">
          <Card label="Releases únicos" value={String(m.yearlessCount)} />
          <Card label="Hits acumulados" value={String(m.yearlessHits)} />
        </div>
        <ul className="metrics-rows">
          {m.topYearless.slice(0, 6).map((hit) => (
            <li key={hit.release_uri}>
              {hit.thumb && isWebAddress(hit.thumb) ? (
                <img src={hit.thumb} alt="" width={40} height={40} />
              ) : (
                <span className="thumb-empty small" aria-hidden="true" />
              )}
              <strong>{hit.title || "Sin título"}</strong>
              <span>{hit.artist || "Sin artista"}</span>
              <span>{hit.times_found} hits</span>
            </li>
          ))}
        </ul>
      </Block>
      <Block title="Favoritos, escuchados y taxonomía">
        <div className="tiles">
          <Card label="Favoritos" value={String(m.favourites)} />
          <Card label="Escuchados" value={String(m.listened)} />
        </div>
        <div className="bar-lists">
          <BarList title="Top favoritos" rows={m.topFavourites.map((r) => ({ label: `${r.artist} - ${r.title}`, count: r.count }))} />
          <BarList title="Top escuchados" rows={m.topListened.map((r) => ({ label: `${r.artist} - ${r.title}`, count: r.count }))} />
          <BarList title="Géneros guardados" rows={m.savedGenres} />
          <BarList title="Estilos guardados" rows={m.savedStyles} />
        </div>
      </Block>
    </Collapsible>
  );
}

/** The user directory's filters and the user shown in detail. */
function useUserDirectory(data: MetricsData) {
  const [text, setText] = useState("");
  const [adminsOnly, setAdminsOnly] = useState(false);
  const [order, setOrder] = useState<DirectoryOrder>("recent");
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const directory = useMemo(() => buildDirectory(data), [data]);
  const filtered = useMemo(() => filterDirectory(directory, text, adminsOnly, order), [directory, text, adminsOnly, order]);
  const selected = directory.find((e) => e.profile.id === selectedId) ?? filtered[0] ?? directory[0] ?? null;
  return { text, setText, adminsOnly, setAdminsOnly, order, setOrder, setSelectedId, directory, filtered, selected };
}

function UsersSection({ data }: { data: MetricsData }) {
  const { text, setText, adminsOnly, setAdminsOnly, order, setOrder, setSelectedId, directory, filtered, selected } = useUserDirectory(data);
  return (
    <Collapsible title="Usuarios" value={`${directory.length} usuarios`}>
      <Block title="Buscador de usuarios">
        <div className="settings-actions">
          <input type="search" aria-label="Buscar usuario" placeholder="Buscar usuario por nombre, email o id..." value={text} onChange={(e) => setText(e.target.value)} />
          <select aria-label="Tipo de usuario" value={adminsOnly ? "admins" : "all"} onChange={(e) => setAdminsOnly(e.target.value === "admins")}>
            <option value="all">Todos los usuarios</option>
            <option value="admins">Administradores</option>
          </select>
          <select aria-label="Orden" value={order} onChange={(e) => setOrder(e.target.value as DirectoryOrder)}>
            {directoryOrders.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
          <span className="hint">{filtered.length} resultados</span>
          <button
            type="button"
            className="button-ghost"
            onClick={() => {
              setText("");
              setAdminsOnly(false);
              setOrder("recent");
            }}
          >
            Limpiar filtros
          </button>
        </div>
        {filtered.length === 0 ? (
          <p>No hay usuarios que coincidan con el filtro.</p>
        ) : (
          <ul className="metrics-rows">
            {filtered.map((e) => (
              <li key={e.profile.id}>
                <button type="button" className="button-link" aria-pressed={selected?.profile.id === e.profile.id} onClick={() => setSelectedId(e.profile.id)}>
                  {e.profile.full_name || e.profile.email || e.profile.id}
                </button>
                <span className="hint">{e.profile.email}</span>
                {e.profile.is_admin ? <span className="chip">Admin</span> : null}
                <span>Searches {e.searches}</span>
                <span>Favoritos {e.favourites}</span>
                <span>Escuchados {e.listened}</span>
              </li>
            ))}
          </ul>
        )}
      </Block>
      {selected ? (
        <Block title="Ficha de usuario">
          <div className="tiles">
            <Card label="Usuario" value={selected.profile.full_name || selected.profile.email || selected.profile.id} hint={selected.profile.email ?? undefined} />
            <Card label="Registrado" value={cardDate(selected.profile.created_at)} />
            <Card label="Último seen" value={cardDate(selected.profile.last_seen_at)} />
            <Card label="Búsquedas" value={String(selected.searches)} hint={selected.lastSearchAt ? `última ${cardDate(selected.lastSearchAt)}` : "sin búsquedas"} />
            <Card label="Favoritos" value={String(selected.favourites)} />
            <Card
              label="Escuchados"
              value={String(selected.listened)}
              hint={`Discogs ${selected.listenedDiscogs} · Bandcamp ${selected.listenedBandcamp}${selected.lastListenedAt ? ` · última ${cardDate(selected.lastListenedAt)}` : ""}`}
            />
            <Card label="Completadas" value={String(selected.completed)} hint={`${selected.failed} búsquedas fallidas`} />
          </div>
        </Block>
      ) : null}
    </Collapsible>
  );
}

export default function MetricsDashboard({ data, now }: { data: MetricsData; now: Date }) {
  const [range, setRange] = useState<TimeRange>(defaultRange);

  const m = useMemo(() => computeMetrics(data, range, now), [data, range, now]);
  const rangeLabel = range.label.toLowerCase();

  return (
    <div className="metrics-dashboard" data-testid="metrics-dashboard">
      <div className="tiles">
        <Card label="Usuarios" value={String(m.users)} hint={`${m.new30} altas en 30 días · ${m.active7} activos en 7 días`} />
        <Card label="Búsquedas 30 días" value={String(m.searches30)} hint={`${m.successPercent}% completadas · media ${m.meanResults} resultados`} />
        <Card label="Discos escuchados" value={String(m.listened)} hint={`${m.uniqueListeners} usuarios · ${rangeLabel}`} />
        <Card label="Bandcamp / Discogs" value={`${m.bandcampListened} / ${m.discogsListened}`} hint="Escuchas registradas por fuente" />
      </div>

      <TrustedRatersBlock />

      <section className="panel" aria-labelledby="metrics-range">
        <h2 id="metrics-range">Rango temporal</h2>
        <div className="settings-actions" role="group" aria-labelledby="metrics-range">
          {timeRanges.map((r) => (
            <button key={r.label} type="button" className={r === range ? "button-primary" : "button-ghost"} aria-pressed={r === range} onClick={() => setRange(r)}>
              {r.label}
            </button>
          ))}
        </div>
      </section>

      <div className="tiles">
        <Card label="Búsquedas cortadas" value={String(m.aborted)} />
        <Card label="Usuarios buscando" value={String(m.usersSearching30)} />
      </div>

      <Collapsible title="Resumen ejecutivo" value={`${m.users} usuarios`} open>
        <div className="tiles">
          <Card label="Altas" value={String(m.new30)} hint={`${m.new7} en 7d`} />
          <Card label="Activos" value={String(m.active30)} hint={`${m.activeToday} hoy · Δ ${signed(m.activeTrend)}`} />
          <Card label="Altas hoy" value={String(m.newToday)} />
          <Card label="Activos hoy" value={String(m.activeToday)} />
        </div>
      </Collapsible>

      <GrowthSection m={m} />
      <SearchUseSection m={m} />
      <CatalogQualitySection m={m} range={range} />
      <UsersSection data={data} />
      <Collapsible title="Operación y soporte">
        <div className="tiles">
          <Card label="Search failed" value={String(m.failed)} />
          <Card label="Search aborted" value={String(m.aborted)} />
        </div>
      </Collapsible>
    </div>
  );
}
