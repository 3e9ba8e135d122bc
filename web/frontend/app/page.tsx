export default function HomePage() {
  return (
    <main>
      <h1>Grooveseek</h1>
    </main>
  );
}
