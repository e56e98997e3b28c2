import { FirstScreen } from "@/features/home/first-screen";

export function App() {
  return <FirstScreen />;
}
